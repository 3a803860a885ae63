// Finding a BBS directory's files as the door finds them: DOS names over Linux directories,
// letter case ignored (find_folded, drives.h), `\` or `/` between names, a drive letter naming
// one of the drives that marrick-sim hands the door.
#pragma once

#include <optional>
#include <string>

#include "sim/machine/drives.h"

namespace sim {

// The Linux path of the DOS name `name` for a door on the drives `environment` describes
// (drive_environment's variables); what does not exist keeps the case given. Nothing when the
// name cannot be mapped (an unknown drive, ".." above a root).
std::optional<std::string> map_dos_path(const Environment& environment, const std::string& name);

}  // namespace sim
