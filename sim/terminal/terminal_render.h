// What the door's bytes look like on the local terminal when it stands in for an ANSI terminal
// of the door's time: a clear screen also homes the cursor, the PC's characters show as their
// Unicode forms on a UTF-8 terminal, control bytes that such a terminal would show as glyphs or
// ignore are never sent raw, and only whole ANSI (CSI) sequences pass.
//
// On a UTF-8 terminal the PC's colours are painted as well: the door was drawn for light grey on
// black, and a terminal whose own colours are dark on light would show its white and grey text
// not at all. Light grey on black is what the first byte, every attribute reset and so every
// clear screen give there, whatever the terminal's theme. A terminal on the PC's own code page
// keeps the PC's colours itself and gets the door's attributes as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

class TerminalRender {
public:
    // The PC's screen: light grey on black.
    static constexpr std::string_view kPcColours = "\x1b[0;37;40m";

    // `utf8`: the terminal speaks UTF-8; otherwise bytes 128..255 go out as they are (for a
    // terminal set to the PC's own code page) and the glyphs of control bytes are dropped.
    explicit TerminalRender(bool utf8);

    // The door's bytes (after the host's CR to CR LF turn) as the terminal should get them. A
    // sequence cut between two calls is kept until it is whole.
    std::string render(std::string_view bytes);

    // The current line as drawn so far (since the last line feed or clear screen), rendered and
    // led by the attributes it began with: a line to draw again when the terminal has been away.
    std::string current_line() const { return line_attributes_ + line_; }
    bool at_line_start() const { return line_.empty(); }

    // The terminal's bottom row is marrick-sim's own: a door's cursor address below the rows
    // above it lands on the last of them, and `redraw` follows every erase that reaches the
    // bottom row. `rows` is the terminal's height; 0 gives the row back to the door.
    void keep_bottom_row(int rows, std::string redraw);

    // From here on the door's attributes pass as they are: what comes after the door (a goodbye)
    // is in the terminal's own colours. The bytes that give them back ("" when none were painted).
    std::string stop_painting();

private:
    void text_byte(uint8_t byte, std::string& out);
    void finish_sequence(std::string& out);
    void note_attributes();

    bool utf8_;
    bool paints_;
    bool started_ = false;
    enum class State { Text, Escape, Sequence, Overlong } state_ = State::Text;
    std::string sequence_;
    std::string line_;
    // The attributes in force now, and when the current line began, as the sequences that set
    // them (from the last one that reset them).
    std::string attributes_;
    std::string line_attributes_;
    int kept_rows_ = 0;
    std::string bottom_redraw_;
};

// True when the locale's environment (LC_ALL, LC_CTYPE, LANG, first one set wins) names UTF-8.
bool locale_is_utf8();

}  // namespace sim
