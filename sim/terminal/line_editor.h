// The host's line input for a caller at a keyboard: it echoes what is typed, erases with
// backspace, and hands over the finished line on Enter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// What a typed line frame can carry: the 1204-byte input frame less its 4-byte header and the
// terminating zero.
constexpr size_t kMaxTypedLine = 1199;

class LineEditor {
public:
    // Takes one byte from the keyboard. Appends what the caller's screen shows to `echo` and a
    // finished line to `lines`. CR or LF ends a line (the LF of a CR LF pair is ignored);
    // backspace (8) and DEL (127) erase one character as "\b \b"; other control characters and
    // characters beyond kMaxTypedLine are ignored. True when the byte did something (a
    // character, an erase, an Enter): only those count as a caller being there.
    bool feed(uint8_t byte, std::string& echo, std::vector<std::string>& lines);
    const std::string& pending() const { return line_; }

    // Hidden input (a password): the characters and erases show nothing, only the Enter. Set
    // between two bytes, so a line typed ahead is shown or hidden as the prompt it answers is.
    void set_hidden(bool hidden) { hidden_ = hidden; }
    // The last finished line lost a character that was ignored (a control character, or one
    // past kMaxTypedLine), so a dialogue can say so rather than take a line the caller did not
    // see.
    bool last_line_lost_keys() const { return last_line_lost_; }

private:
    std::string line_;
    bool after_cr_ = false;
    bool hidden_ = false;
    bool lost_ = false;
    bool last_line_lost_ = false;
};

}  // namespace sim
