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
    // Reads until `text` has arrived on the terminal (at or after byte `from` of all it was
    // sent); false after `seconds`.
    bool wait_for(const std::string& text, double seconds = 20, size_t from = 0);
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

// The flags and control characters of two terminal modes are the same.
bool same_mode(const termios& a, const termios& b);

}  // namespace testsupport
