// What marrick-sim checks before a door starts, so that a run that could not do its work stops
// at once with a reason, before any caller or file is touched.
#pragma once

#include <optional>
#include <string>

#include "sim/host/options.h"

namespace sim {

// The directory exists and is a directory.
std::optional<std::string> check_directory_exists(const std::string& dir);

// The node's directory exists, is a directory, and only its owner may write there.
std::optional<std::string> check_node_directory(const std::string& dir);

// Opens a script for --input; a directory (or anything that cannot be read) is refused.
std::optional<std::string> open_script(const std::string& path, int& fd);

// The console caller types keys at a terminal. Lines piped into it would arrive all at once,
// faster than the door asks for them, and be lost.
std::optional<std::string> check_console_input(int fd);

// The sysop at the console does not see the door's "file not found" before the door clears the
// screen: said on standard error too, when the door is paywick and its node has no tollex.cfg.
void warn_without_configuration(const SimOptions& options);

}  // namespace sim
