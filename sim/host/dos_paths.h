// Finding a BBS directory's files as the door finds them: DOS names over Linux directories,
// letter case ignored (the exact spelling first, else the first in byte order of those that
// differ only in case), `\` or `/` between names, a drive letter naming one of the drives that
// marrick-sim hands the door.
#pragma once

#include <optional>
#include <string>

#include "sim/machine/drives.h"

namespace sim {

// The Linux name in `dir` that `name` finds; nothing when none does.
std::optional<std::string> find_folded(const std::string& dir, const std::string& name);

// The Linux path of the DOS name `name` for a door on the drives `environment` describes
// (drive_environment's variables); what does not exist keeps the case given. Nothing when the
// name cannot be mapped (an unknown drive, ".." above a root).
std::optional<std::string> map_dos_path(const Environment& environment, const std::string& name);

}  // namespace sim
