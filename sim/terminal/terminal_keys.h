// The keys of a terminal as the host's line input takes them. Cursor keys, Home, End, Delete
// and the function keys arrive as escape sequences ("\e[A", "\e[3~", "\eOP"): each is taken
// whole and dropped, for the host's line input has nothing to move and no use for them, so
// they never type "[A" into the caller's line. On a UTF-8 terminal a typed character is turned
// into the door's code page (one not in it is dropped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/terminal/cp437.h"

namespace sim {

class KeyDecoder {
public:
    explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

    // Appends to `keys` the bytes, in the door's code page, that the typed `bytes` stand for;
    // control bytes (Enter, backspace) pass for the line input to act on. A sequence cut
    // between two calls is finished by the next.
    void feed(std::string_view bytes, std::string& keys);

private:
    void plain(uint8_t byte, std::string& keys);

    bool utf8_;
    enum class State { Plain, Escape, Sequence, Shift3 } state_ = State::Plain;
    cp437::Utf8Decoder decoder_;
};

}  // namespace sim
