#include "sim/console_caller.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace sim {

ConsoleCaller::ConsoleCaller(int fd) : fd_(fd) {
    if (isatty(fd_) == 0 || tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSAFLUSH, &raw) == 0) terminal_changed_ = true;
}

ConsoleCaller::~ConsoleCaller() { restore_terminal(); }

void ConsoleCaller::restore_terminal() {
    if (!terminal_changed_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    terminal_changed_ = false;
}

void ConsoleCaller::read_input(CallerLine& line) {
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        eof_ = true;
        return;
    }
    std::string echo;
    std::vector<std::string> lines;
    for (ssize_t i = 0; i < got; ++i) editor_.feed(static_cast<uint8_t>(buffer[i]), echo, lines);
    if (!echo.empty()) line.echo(echo);
    for (const std::string& typed : lines) {
        if (!line.type_line(typed)) line.echo("\a");
    }
}

bool ConsoleCaller::step(CallerLine& line) {
    if (gone_ || !eof_ || !line.door_waits_for_line()) return false;
    line.hang_up();
    gone_ = true;
    return true;
}

}  // namespace sim
