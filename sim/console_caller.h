// The console caller: the local keyboard and screen. On a terminal the keys are read one by
// one without the terminal's own echo and line editing (signals are kept, so Ctrl-C is a
// signal), and the terminal is put back as it was when the caller goes; input that is not a
// terminal is read as it is, and its end hangs up once the door waits for a line.
#pragma once

#include <termios.h>

#include "sim/caller.h"
#include "sim/line_editor.h"

namespace sim {

class ConsoleCaller : public Caller {
public:
    explicit ConsoleCaller(int fd);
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
    int fd_;
    bool eof_ = false;
    bool gone_ = false;
    bool terminal_changed_ = false;
    termios saved_{};
    LineEditor editor_;
};

}  // namespace sim
