// The door's own search of a code list or a used-codes file, as one process, so that it can be
// timed beside grep and rg on the same file: `code_search list|used FILE CODE`. Exits 0 when
// the file holds the code, 1 when it does not, 2 when the file cannot be opened.
#include <cstring>

#include "door/app/code_redemption.h"
#include "door/platform/dos_file.h"

namespace {
platform::DosFile file;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (!platform::dos_open(file, argv[2], platform::OpenOptions{})) return 2;
    const char* code = argv[3];
    const size_t length = std::strlen(code);
    const bool found = std::strcmp(argv[1], "list") == 0 ? app::code_in_list(file, code, length)
                                                         : app::code_already_used(file, code, length);
    platform::dos_close(file);
    return found ? 0 : 1;
}
