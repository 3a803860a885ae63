// What `marrick-sim check` says of who may use a BBS directory's files: the host runs as the
// directory's owner (as the service does), so a file that owner cannot read, or cannot write
// where the host or the door writes it, fails every caller; and a directory or file that its
// group or others may write lets them put a link or a file of their own where the host writes.
#pragma once

#include <string>
#include <vector>

namespace sim {

// One line for each such file (and for the directory), in the directory's order by name.
std::vector<std::string> ownership_and_mode_findings(const std::string& dir);

}  // namespace sim
