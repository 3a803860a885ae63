// Option R: a code typed by the caller, tested, recorded and credited.
#pragma once

#include <cstddef>

#include "door/platform/dos_file.h"

namespace app {

// The whole redemption: the call entry, the code, its tests, the account, the three files and
// the messages. Returns to the menu; ends the door when the caller types quit or one of the
// door's files cannot be had.
void redeem_code();

// True when the open used-codes file holds the code (`length` characters).
bool code_already_used(platform::DosFile& file, const char* code, size_t length);
// True when the open code list lists the code among the lines its count line names.
bool code_in_list(platform::DosFile& file, const char* code, size_t length);

}  // namespace app
