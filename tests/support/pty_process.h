// Runs a program on a pseudo-terminal of its own, as a sysop runs it at a terminal: the test
// types keys, reads what the terminal was sent, and can look at the terminal's mode after the
// program has ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace testsupport {

class PtyProcess {
public:
    // Standard input and output are the terminal (24 rows, 80 columns); standard error is a pipe
    // of its own. `environment` entries ("LANG=C.UTF-8") are added to the test's own.
    PtyProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    void type(const std::string& keys);
    // The terminal takes a new size, as a window does when it is dragged (the program gets
    // SIGWINCH).
    void resize(int rows, int columns);
    // Reads until `text` has arrived on the terminal (at or after byte `from` of all it was
    // sent); false after `seconds`.
    bool wait_for(const std::string& text, double seconds = 20, size_t from = 0);
    // The same for standard error, where prompts of marrick-sim's own commands go.
    bool wait_for_err(const std::string& text, double seconds = 20);
    // Reads until the program ends: its exit status, or 128 + the signal that ended it; -1 when
    // it was still running after `seconds` (it is killed then).
    int wait_exit(double seconds = 30);

    pid_t pid() const { return pid_; }
    const std::string& screen() const { return screen_; }
    const std::string& err() const { return err_; }
    // The terminal's mode when the program started, and now.
    const termios& mode_at_start() const { return mode_at_start_; }
    termios mode_now() const;

private:
    void read_available(int timeout_ms);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the mode can be read after the program has gone
    int err_fd_ = -1;
    termios mode_at_start_{};
    std::string screen_;
    std::string err_;
    int status_ = -1;
};

// A terminal's screen after a stream of bytes, as an emulator of its own (Debian's python3-pyte)
// draws it: what a person at the terminal sees, found without trusting marrick-sim's idea of it.
struct ShownScreen {
    std::vector<std::string> rows;  // each row's characters, trailing blanks and all
    // Each cell's colours, one letter a cell: '.' the terminal's own, k black, r red, g green,
    // y brown, b blue, m magenta, c cyan, w white (light grey), '?' any other.
    std::vector<std::string> foreground;
    std::vector<std::string> background;
    int cursor_row = 0;  // from 0
    int cursor_column = 0;
    char cursor_foreground = '.';  // the attributes that text written now would get
    char cursor_background = '.';
    // The scroll region's rows, from 0; both -1 when the whole screen scrolls.
    int region_top = -1;
    int region_bottom = -1;
    // The background in force at each erase of the screen (ESC [ J), in order.
    std::string erase_backgrounds;
    std::string error;  // set when the emulator could not run
};
ShownScreen shown_screen(const std::string& bytes, int rows = 24, int columns = 80);

// The flags and control characters of two terminal modes are the same.
bool same_mode(const termios& a, const termios& b);

}  // namespace testsupport
