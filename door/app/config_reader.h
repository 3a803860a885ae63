// The configuration file's reader, apart from where its bytes come from, so that it can be fed
// a file or a byte buffer alike.
#pragma once

#include "door/app/service_config.h"
#include "door/platform/dos_file.h"

namespace app {

constexpr const char* kDefaultConfigPath = "tollex.cfg";

// Fills `out` from the text file, starting from the empty state. A line longer than its field
// keeps what the field's room allows and the rest of that line is dropped, so later fields
// never shift. Returns false when the file ended before the last line it was to read: the
// fields not reached stay empty and zero (entry_count 0 when the count line is missing).
bool read_config(platform::DosFile& file, ServiceConfig& out, int mask_length);

}  // namespace app
