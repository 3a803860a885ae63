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

// Reads "C=DIR" (the letter in either case); the reason when it is not that.
std::optional<std::string> parse_drive_mapping(const std::string& text, DriveMapping& mapping);

// The door's drive variables for a door that runs in `node_dir`. The node directory is the
// current directory on the drive whose directory holds it (the deepest, when several do); when
// none holds it, it is the root of the first drive from C: on that --drive leaves free. The
// reason when a drive's directory is not a directory.
std::optional<std::string> drive_environment(const std::vector<DriveMapping>& drives, const std::string& node_dir,
                                             Environment& environment);

}  // namespace sim
