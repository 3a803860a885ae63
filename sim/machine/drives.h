// The DOS drives a door sees (--drive C=DIR): each a Linux directory, handed to the door in its
// environment, with the node's directory as the current drive and directory.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct DriveMapping {
    char letter = 'C';  // A to Z
    std::string dir;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The Linux name in `dir` that the DOS name `name` finds, as a drive mapped on a Linux directory
// finds it: the exact spelling first, else the first in byte order of those that differ only in
// letter case; nothing when none does.
std::optional<std::string> find_folded(const std::string& dir, const std::string& name);

// Reads "C=DIR" (the letter in either case); the reason when it is not that.
std::optional<std::string> parse_drive_mapping(const std::string& text, DriveMapping& mapping);

// The door's drive variables for a door that runs in `node_dir`. The node directory is the
// current directory on the drive whose directory holds it (the deepest, when several do); when
// none holds it, it is the root of the first drive from C: on that --drive leaves free. The
// reason when a drive's directory is not a directory.
std::optional<std::string> drive_environment(const std::vector<DriveMapping>& drives, const std::string& node_dir,
                                             Environment& environment);

}  // namespace sim
