/*
 * Plays a script against the door as its caller. read_input passes bytes to the splitter, and step
 * takes lines from it, parses them and acts on them until one has to wait for the door or no whole
 * line is left. The item in hand stays in current_ between calls, and while it is there input_fd
 * offers no descriptor, so reading pauses too. Once gone_ is set, step does nothing more.
 */
#include "sim/fronts/script_caller.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <vector>

#include "sim/terminal/line_editor.h"
#include "sim/terminal/terminal_keys.h"

namespace sim {

ScriptCaller::~ScriptCaller() {
    if (owns_fd_ && fd_ >= 0) close(fd_);
}

void ScriptCaller::read_input(CallerLine&) {
    char buffer[65536];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        // A read error ends the script just as its end does; what was read before is still played,
        // a last line without a line end included.
        finish();
        return;
    }
    splitter_.feed(std::string_view(buffer, static_cast<size_t>(got)));
}

// The line's keys go through the host's line input as a console caller's do: escape sequences
// of cursor and function keys dropped, backspace erasing, other control bytes ignored, no more
// than a typed line frame holds. The echo is the one those keys get at the console.
void ScriptCaller::type(CallerLine& line, const std::string& text) {
    KeyDecoder decoder(false);
    std::string keys;
    decoder.feed(text, keys);
    LineEditor editor;
    std::string echo;
    std::vector<std::string> lines;
    for (const char key : keys) {
        // Line ends inside the text are skipped, so that one item types one line; the Enter below
        // is the one that completes it, and lines.back() relies on that.
        if (key != '\r' && key != '\n') editor.feed(static_cast<uint8_t>(key), echo, lines);
    }
    editor.feed('\r', echo, lines);
    line.echo(echo);
    line.type_line(lines.back());
}

bool ScriptCaller::step(CallerLine& line) {
    if (gone_) return false;
    bool acted = false;
    for (;;) {
        if (!current_) {
            std::optional<std::string> text = splitter_.next();
            if (!text) {
                // Without a finished script, no line only means that more bytes may come, so the
                // caller stays on. At the end it hangs up only once the door waits, which lets the
                // door deal with the last line first.
                if (splitter_.exhausted() && line.door_waits_for_caller()) {
                    line.hang_up();
                    gone_ = true;
                    return true;
                }
                return acted;
            }
            ++line_number_;
            ScriptParse parsed = parse_script_line(*text);
            if (!parsed.item) {
                std::fprintf(stderr, "marrick-sim: script line %d: %s; skipped\n", line_number_, parsed.error.c_str());
                // A bad line is reported and passed over without counting as an action.
                continue;
            }
            current_ = std::move(parsed.item);
        }
        switch (current_->kind) {
            case ScriptItem::Kind::Line:
                // The item stays in current_ and is tried again at the next step; the result still
                // tells whether earlier items were carried out in this call.
                if (!line.door_waits_for_line()) return acted;
                type(line, current_->text);
                break;
            case ScriptItem::Kind::Idle:
                if (!line.door_idles()) return acted;
                break;
            case ScriptItem::Kind::Type:
                type(line, current_->text);
                break;
            case ScriptItem::Kind::Hangup:
                // Whatever the script holds after this is never played.
                current_.reset();
                line.hang_up();
                gone_ = true;
                return true;
            case ScriptItem::Kind::Terminate:
                // Unlike a hangup, this leaves the caller on the line and the script goes on.
                line.send_terminate();
                break;
            case ScriptItem::Kind::Clock:
                line.advance_clock(current_->micros);
                break;
            case ScriptItem::Kind::Port:
                line.send_to_port(current_->text);
                break;
        }
        current_.reset();
        acted = true;
    }
}

}  // namespace sim
