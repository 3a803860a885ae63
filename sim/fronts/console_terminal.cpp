#include "sim/fronts/console_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace sim::console_terminal {

namespace {

// Everything a signal handler needs, set before any handler is installed.
struct Held {
    int input_fd = -1;
    int screen_fd = -1;
    termios saved{};
    termios console{};
    volatile sig_atomic_t in_console_mode = 0;
    // The line to draw again, twice: it is changed in the copy not shown, which is then shown,
    // so that a stop whenever it comes finds a whole line to draw.
    char lines[2][1024] = {};
    volatile sig_atomic_t line_lengths[2] = {};
    volatile sig_atomic_t line_shown = 0;
    // The console's frame, both ways; not to be read while it is being changed.
    char enter[2048] = {};
    volatile sig_atomic_t enter_length = 0;
    char leave[2048] = {};
    volatile sig_atomic_t leave_length = 0;
    volatile sig_atomic_t frame_changing = 0;
    volatile sig_atomic_t resized = 0;
    bool handlers_installed = false;
};
Held held;

// The door may have left any colour on; the cursor may have been hidden by an escape it sent.
constexpr char kReset[] = "\x1b[0m\x1b[?25h";

// Signals after which marrick-sim does not come back: it dies of them as it would have, with the
// terminal given back first.
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void set_mode(const termios& mode) {
    while (tcsetattr(held.input_fd, TCSADRAIN, &mode) != 0 && errno == EINTR) {
    }
}

void restore_now() {
    if (held.in_console_mode == 0) return;
    held.in_console_mode = 0;
    set_mode(held.saved);
    if (held.screen_fd < 0) return;
    if (held.frame_changing == 0) write_all(held.screen_fd, held.leave, static_cast<size_t>(held.leave_length));
    write_all(held.screen_fd, kReset, sizeof kReset - 1);
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

void back_in_console_mode() {
    if (held.input_fd < 0) return;
    set_mode(held.console);
    held.in_console_mode = 1;
    if (held.screen_fd >= 0) {
        write_all(held.screen_fd, "\r\n", 2);
        if (held.frame_changing == 0) write_all(held.screen_fd, held.enter, static_cast<size_t>(held.enter_length));
        const int shown = held.line_shown;
        write_all(held.screen_fd, held.lines[shown], static_cast<size_t>(held.line_lengths[shown]));
    }
}

void on_suspend(int) {
    const int saved_errno = errno;
    const bool had_console = held.in_console_mode != 0;
    restore_now();
    if (had_console && held.screen_fd >= 0) write_all(held.screen_fd, "\r\n", 2);
    // Stop for real, as the default action would, then take the console back on resumption.
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    install(SIGTSTP, on_suspend);
    if (had_console) back_in_console_mode();
    errno = saved_errno;
}

// A stop that could not be caught (SIGSTOP) leaves the shell's mode on the terminal when the
// job comes back.
void on_continue(int) {
    const int saved_errno = errno;
    if (held.in_console_mode != 0) back_in_console_mode();
    errno = saved_errno;
}

void on_fatal(int signal_number) {
    restore_now();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void at_exit() { restore_now(); }

void on_resize(int) { held.resized = 1; }

void keep(std::string_view bytes, char* into, size_t room, volatile sig_atomic_t& length) {
    length = 0;
    if (bytes.size() > room) return;
    bytes.copy(into, bytes.size());
    length = static_cast<sig_atomic_t>(bytes.size());
}

}  // namespace

bool take(int input_fd, int screen_fd) {
    if (isatty(input_fd) == 0 || tcgetattr(input_fd, &held.saved) != 0) return false;
    held.input_fd = input_fd;
    held.screen_fd = screen_fd >= 0 && isatty(screen_fd) != 0 ? screen_fd : -1;
    held.console = held.saved;
    held.console.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    held.console.c_cc[VMIN] = 1;
    held.console.c_cc[VTIME] = 0;
    if (!held.handlers_installed) {
        held.handlers_installed = true;
        install(SIGTSTP, on_suspend);
        install(SIGCONT, on_continue);
        install(SIGWINCH, on_resize);
        for (const int s : kFatal) install(s, on_fatal);
        std::atexit(at_exit);
    }
    if (tcsetattr(input_fd, TCSAFLUSH, &held.console) != 0) return false;
    held.in_console_mode = 1;
    return true;
}

void give_back() { restore_now(); }

void set_current_line(std::string_view line) {
    const int next = 1 - held.line_shown;
    const size_t length = line.size() < sizeof held.lines[next] ? line.size() : sizeof held.lines[next];
    line.copy(held.lines[next], length);
    held.line_lengths[next] = static_cast<sig_atomic_t>(length);
    // The copy is whole before a handler can be shown it.
    std::atomic_signal_fence(std::memory_order_release);
    held.line_shown = next;
}

void set_frame(std::string_view enter, std::string_view leave) {
    held.frame_changing = 1;
    keep(enter, held.enter, sizeof held.enter, held.enter_length);
    keep(leave, held.leave, sizeof held.leave, held.leave_length);
    held.frame_changing = 0;
}

bool take_resize() {
    if (held.resized == 0) return false;
    held.resized = 0;
    return true;
}

}  // namespace sim::console_terminal
