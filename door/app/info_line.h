// The information file's lines on their way to the caller. Pure functions over text: no file,
// no host, nothing allocated, so they can be fed any bytes.
#pragma once

#include <cstddef>

namespace app {

// A line of the file is read up to 254 characters; a longer one goes on as the next line read.
constexpr size_t kInfoLineRoom = 254;
// The line after "$system" became the system name.
constexpr size_t kShownLineRoom = 255;
// The line goes out in pieces of at most this many characters.
constexpr size_t kPieceRoom = 70;

// What a line as read shows, and how it ends on the screen.
struct InfoLine {
    size_t length = 0;  // the characters shown: up to the line feed, a zero byte or the room
    // A carriage return follows them: the line had its line feed, was the file's last line, or
    // held a zero byte (the text ends there, the line does not run on into the next).
    bool ends = false;
    // A zero byte came before the line's end was read: the rest of the line, up to its line
    // end, is not shown, and the reader must drop it.
    bool rest_dropped = false;
};

// `read` is what the reader returned for `line`; `file_ended` that the read met the end of the
// file. A line cut by the room keeps every character and does not end: its rest follows as the
// next line read.
InfoLine read_info_line(const char* line, size_t read, bool file_ended);

// Builds the shown line into `out` (kShownLineRoom + 1 bytes) from `length` characters of
// `line` and, when `ends`, a carriage return: every "$system", letters A to Z in any case,
// becomes `system_name`; a name put in is never scanned again. A line that grows past
// kShownLineRoom keeps its first characters and its line end. Returns the length.
size_t build_shown_line(const char* line, size_t length, bool ends, const char* system_name,
                        char* out);

}  // namespace app
