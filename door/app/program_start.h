// The start of a run: the command line, the host's version, the start time, the manager test,
// and the whole start in its order.
#pragma once

#include <cstdint>

#include "door/app/service_config.h"
#include "door/app/start_settings.h"

namespace app {

// Walks the arguments from the last to the first: "/vorn" in any case picks VORN, anything
// else becomes config_path, so the leftmost path stays. False, with `out` as it was, when the
// path that stays is longer than config_path can hold: a cut path would open another file.
bool read_command_line(int argc, const char* const* argv, StartSettings& out);

// Plain byte order against "6.66", as the host's own releases compare: before it a 13-character
// short mask, else 14. (Which record request the host understands is the host link's, set when
// it reads the version.)
int mask_length_for(const char* version);

// The caller is the manager when the configured manager name equals the record's user_name
// without regard to case, or when the record carries the manager bit. An empty manager name
// names nobody. `record` is a UserRecord (620 bytes).
bool caller_is_manager(const ServiceConfig& service, const uint8_t* record);

// Attach, version, start time, host settings, configuration, manager test, clear screen. Ends
// the program with exit code 0 when the host gives no version.
void start_door();

}  // namespace app
