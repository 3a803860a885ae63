// Code page 437, the PC's character set that the door's texts are written in, and Unicode: a
// codec without I/O, for every caller whose terminal speaks UTF-8 (the local console, a telnet
// caller).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim::cp437 {

// What a PC screen shows for the byte, as UTF-8: the ASCII character itself for 32..126, the
// PC's glyphs for 1..31 and 127 (a smiley, a heart, an arrow, a house), and the accented
// letters, box drawing, blocks and symbols of 128..255. Byte 0 shows as a blank.
std::string_view to_utf8(uint8_t byte);

// The byte of code page 437 that shows this one UTF-8 character (ASCII included), or nothing
// when the code page has no such character.
std::optional<uint8_t> from_utf8(std::string_view character);

// Reads UTF-8 text one byte at a time, as it arrives from a terminal.
class Utf8Decoder {
public:
    static constexpr int kPending = -1;  // the character is not complete yet
    static constexpr int kNone = -2;     // a malformed sequence, or a character CP437 lacks
    // The CP437 byte of the character this byte completes, kPending or kNone. A byte below 128
    // is itself.
    int feed(uint8_t byte);

private:
    char pending_[4] = {};
    int have_ = 0;
    int need_ = 0;
};

}  // namespace sim::cp437
