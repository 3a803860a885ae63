// The console caller: the local keyboard and screen. The terminal is the caller's terminal: its
// keys are read one by one (escape sequences of cursor and function keys taken whole and
// dropped), the host's line input echoes them, and the terminal is given back as it was when
// marrick-sim goes, whatever way it goes (console_terminal.h).
#pragma once

#include <string>

#include "sim/machine/caller.h"
#include "sim/terminal/line_editor.h"
#include "sim/terminal/terminal_keys.h"

namespace sim {

class Screen;
class TerminalRender;

struct ConsoleSetup {
    Screen* screen = nullptr;          // the caller's screen, for marrick-sim's own lines
    TerminalRender* render = nullptr;  // set when the screen is a terminal
    bool utf8 = false;                 // the terminal speaks UTF-8
    // A line for the sysop on the terminal's bottom row for the whole session: the door's text
    // scrolls in the rows above it.
    std::string status_line;
};

class ConsoleCaller : public Caller {
public:
    ConsoleCaller(int fd, ConsoleSetup setup);
    ~ConsoleCaller() override;
    ConsoleCaller(const ConsoleCaller&) = delete;
    ConsoleCaller& operator=(const ConsoleCaller&) = delete;

    int input_fd() const override { return gone_ || eof_ ? -1 : fd_; }
    void read_input(CallerLine& line) override;
    bool step(CallerLine& line) override;
    bool gone() const override { return gone_; }
    // Puts the terminal back; safe to call more than once.
    void restore_terminal();

private:
    // Puts up the scroll region above the bottom row and the status line in it, for a terminal
    // of the size it has now.
    void frame_screen();

    int fd_;
    ConsoleSetup setup_;
    bool eof_ = false;
    bool gone_ = false;
    int framed_rows_ = 0;  // the terminal's height the frame was put up for; 0: none yet
    KeyDecoder keys_;
    LineEditor editor_;
};

}  // namespace sim
