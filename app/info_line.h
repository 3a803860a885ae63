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

// Turns a line as read (`length` characters in a buffer of kInfoLineRoom + 1) into the line to
// show, in place: its line feed becomes a carriage return; the file's last line, which has no
// line end, gets one, so the prompt after it takes a line of its own. A line cut by the room
// keeps every character and no line end: its rest follows as the next line read. Returns the
// new length.
size_t end_info_line(char* line, size_t length, bool file_ended);

// Builds the shown line into `out` (kShownLineRoom + 1 bytes): every "$system", letters A to Z
// in any case, becomes `system_name`; a name put in is never scanned again. A line that grows
// past kShownLineRoom keeps its first characters and its line end. Returns the length.
size_t build_shown_line(const char* line, size_t length, const char* system_name, char* out);

}  // namespace app
