#include "sim/fronts/console_caller.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sim/fronts/console_terminal.h"
#include "sim/terminal/screen.h"
#include "sim/terminal/terminal_render.h"

namespace sim {

ConsoleCaller::ConsoleCaller(int fd, ConsoleSetup setup) : fd_(fd), setup_(std::move(setup)), keys_(setup_.utf8) {
    console_terminal::take(fd_, STDOUT_FILENO);
    if (setup_.screen != nullptr && setup_.render != nullptr) {
        setup_.screen->on_drawn([render = setup_.render] { console_terminal::set_current_line(render->current_line()); });
    }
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
    for (const std::string& typed : lines) {
        if (!line.type_line(typed)) line.echo("\a");
    }
}

namespace {

// A terminal that does not tell its size is taken for the 24 by 80 of the door's time.
winsize terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 2 || size.ws_col < 2) {
        size.ws_row = 24;
        size.ws_col = 80;
    }
    return size;
}

// A status line is one row: cut to the columns less one (the cursor never wraps on it), counted
// in characters, and to a size that the frame's store keeps.
constexpr size_t kMaxStatusBytes = 1024;

std::string fitted(const std::string& line, size_t columns) {
    std::string text;
    size_t shown = 0;
    for (const char c : line) {
        // A UTF-8 byte that continues a character takes no column.
        const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts_character && (shown + 1 >= columns || text.size() + 4 > kMaxStatusBytes)) break;
        if (starts_character) ++shown;
        text += c;
    }
    return text;
}

std::string row_address(int row) { return "\x1b[" + std::to_string(row) + ";1H"; }

}  // namespace

// The door's rows are those above the bottom one, as a scroll region; the status line, in the
// PC's reverse video where the PC's colours are painted (black on light grey) and in the
// terminal's own elsewhere, is drawn with the cursor and its attributes saved and put back around
// it, so the door's screen goes on where it was. Setting the region homes the cursor, so it is
// saved around that too; an index and a cursor up first make sure the cursor stands above the
// bottom row (at the screen's foot, the screen scrolls once), in the column it was.
void ConsoleCaller::frame_screen() {
    const winsize size = terminal_size();
    const int rows = size.ws_row;
    const bool painted = setup_.utf8;
    const std::string status = "\x1b" "7" + row_address(rows) + (painted ? "\x1b[0;30;47m" : "\x1b[0;7m") +
                               fitted(setup_.status_line, size.ws_col) +
                               (painted ? std::string(TerminalRender::kPcColours) : std::string("\x1b[0m")) +
                               "\x1b[K\x1b" "8";
    const std::string region = "\x1b" "D\x1b[A\x1b" "7\x1b[1;" + std::to_string(rows - 1) + "r\x1b" "8";
    std::string now;
    // A taller terminal: the old status line would stay among the door's text.
    if (framed_rows_ > 0 && framed_rows_ < rows) now = "\x1b" "7" + row_address(framed_rows_) + "\x1b[2K\x1b" "8";
    now += region + status;
    // The frame to put back after a stop is kept before the terminal has it, as the line is.
    // Leaving it, the whole screen scrolls again, and the bottom row is the shell's: the line on
    // it goes.
    console_terminal::set_frame(region + status,
                                "\x1b" "7\x1b[r" + row_address(rows) + "\x1b[0m\x1b[2K\x1b" "8");
    setup_.render->keep_bottom_row(rows, status);
    setup_.screen->write_local(now);
    framed_rows_ = rows;
}

bool ConsoleCaller::step(CallerLine& line) {
    if (setup_.render != nullptr) console_terminal::set_current_line(setup_.render->current_line());
    // Before the door's first byte, so that its first clear screen finds the frame up.
    if (!setup_.status_line.empty() && setup_.render != nullptr &&
        (framed_rows_ == 0 || console_terminal::take_resize())) {
        frame_screen();
    }
    if (gone_ || !eof_ || !line.door_waits_for_caller()) return false;
    line.hang_up();
    gone_ = true;
    return true;
}

}  // namespace sim
