// How a typed code is looked for in a code list and in the used-codes file.
//
// Both are DOS text files read a piece at a time: at most `piece` characters per read, the line
// feed included, so that a longer line goes on as the next piece, and a piece counts as a line.
// A piece matches when it begins with the code, letters A to Z compared in either case, every
// other character exactly; a piece shorter than the code never matches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/platform/dos_file.h"

namespace app {

// A code list is read 78 characters at a time, the used-codes file 253.
constexpr size_t kCodeListPiece = 78;
constexpr size_t kUsedCodesPiece = 253;

struct CodeLines {
    size_t piece = kUsedCodesPiece;
    // The first piece holds N, the number of pieces after it to examine (none when N <= 0).
    bool count_line = false;
    // The used-codes file compares a piece without its line feed; a code list with it.
    bool keeps_line_feed = false;
};

constexpr CodeLines kCodeListLines{kCodeListPiece, true, true};
constexpr CodeLines kUsedCodesLines{kUsedCodesPiece, false, false};

// True when a piece of the open file, read from where the file stands, matches the code of
// `length` characters.
bool file_holds_code(platform::DosFile& file, const char* code, size_t length, CodeLines lines);

// The two ways file_holds_code reads; each gives its answer for every file and code.
// By lines reads piece after piece through the text-mode reader. By blocks brings the raw bytes
// in large blocks and applies the text rules itself; it is what file_holds_code uses for every
// code without a CR, a line feed or a Ctrl-Z, and it needs pieces of 64 characters or more.
bool find_code_by_lines(platform::DosFile& file, const char* code, size_t length, CodeLines lines);
bool find_code_by_blocks(platform::DosFile& file, const char* code, size_t length, CodeLines lines);

}  // namespace app
