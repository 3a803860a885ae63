// What the door's bytes look like on the local terminal when it stands in for an ANSI terminal
// of the door's time: a clear screen also homes the cursor, the PC's characters show as their
// Unicode forms on a UTF-8 terminal, control bytes that such a terminal would show as glyphs or
// ignore are never sent raw, and only whole ANSI (CSI) sequences pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class TerminalRender {
public:
    // `utf8`: the terminal speaks UTF-8; otherwise bytes 128..255 go out as they are (for a
    // terminal set to the PC's own code page) and the glyphs of control bytes are dropped.
    explicit TerminalRender(bool utf8) : utf8_(utf8) {}

    // The door's bytes (after the host's CR to CR LF turn) as the terminal should get them. A
    // sequence cut between two calls is kept until it is whole.
    std::string render(std::string_view bytes);

    // The current line as drawn so far (since the last line feed or clear screen), rendered: a
    // line to draw again when the terminal has been away.
    const std::string& current_line() const { return line_; }
    bool at_line_start() const { return line_.empty(); }

private:
    void text_byte(uint8_t byte, std::string& out);
    void finish_sequence(std::string& out);

    bool utf8_;
    enum class State { Text, Escape, Sequence, Overlong } state_ = State::Text;
    std::string sequence_;
    std::string line_;
};

// True when the locale's environment (LC_ALL, LC_CTYPE, LANG, first one set wins) names UTF-8.
bool locale_is_utf8();

}  // namespace sim
