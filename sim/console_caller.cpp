#include "sim/console_caller.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sim/console_terminal.h"
#include "sim/screen.h"
#include "sim/terminal_render.h"

namespace sim {

ConsoleCaller::ConsoleCaller(int fd, ConsoleSetup setup) : fd_(fd), setup_(std::move(setup)), keys_(setup_.utf8) {
    console_terminal::take(fd_, STDOUT_FILENO);
}

ConsoleCaller::~ConsoleCaller() { restore_terminal(); }

void ConsoleCaller::restore_terminal() { console_terminal::give_back(); }

void ConsoleCaller::read_input(CallerLine& line) {
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        eof_ = true;
        return;
    }
    std::string keys;
    keys_.feed(std::string_view(buffer, static_cast<size_t>(got)), keys);
    std::string echo;
    std::vector<std::string> lines;
    for (const char key : keys) editor_.feed(static_cast<uint8_t>(key), echo, lines);
    if (!echo.empty()) line.echo(echo);
    if (setup_.render != nullptr) console_terminal::set_current_line(setup_.render->current_line());
    for (const std::string& typed : lines) {
        if (!line.type_line(typed)) line.echo("\a");
    }
}

// On the bottom row, in reverse video, with the cursor and its attributes saved and put back
// around it, so the door's screen goes on where it was.
void ConsoleCaller::show_status_line() {
    winsize size{};
    // A terminal that does not tell its size is taken for the 24 by 80 of the door's time.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col < 2) {
        size.ws_row = 24;
        size.ws_col = 80;
    }
    std::string text;
    size_t shown = 0;
    for (const char c : setup_.status_line) {
        // Columns are counted in characters: a UTF-8 byte that continues one takes none.
        const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts_character && shown + 1 >= size.ws_col) break;
        if (starts_character) ++shown;
        text += c;
    }
    setup_.screen->write_local("\x1b" "7\x1b[" + std::to_string(size.ws_row) + ";1H\x1b[0;7m" + text +
                               "\x1b[0m\x1b[K\x1b" "8");
}

bool ConsoleCaller::step(CallerLine& line) {
    if (setup_.render != nullptr) console_terminal::set_current_line(setup_.render->current_line());
    if (!status_shown_ && !setup_.status_line.empty() && setup_.render != nullptr && line.door_waits_for_line()) {
        status_shown_ = true;
        show_status_line();
    }
    if (gone_ || !eof_ || !line.door_waits_for_caller()) return false;
    line.hang_up();
    gone_ = true;
    return true;
}

}  // namespace sim
