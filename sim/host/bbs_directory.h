// The sysop's commands for a BBS directory as a whole: `marrick-sim init DIR` makes a new one
// that a host can serve at once, `marrick-sim check --dir DIR` says what a door or the host would
// find missing there and whether the redemption records agree. check only reads.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sim/host/check_findings.h"
#include "sim/host/options.h"

namespace sim {

// 0 when the directory was made; 1 when refused (DIR holds a BBS already, a name or the password
// is unfit), with every file it had written taken away again; kExitCannotRun when a file cannot
// be written.
int run_init(const InitCommand& command);

// Why the host would not use the SSH host key at the path, or nothing when it would: the SSH
// front's own test, handed in so that this layer needs no SSH library.
using HostKeyTest = std::function<std::optional<std::string>(const std::string& path)>;

// What check finds in the directory, each finding kept in `found` (and printed when found.print
// says so); the reason when DIR is no directory, and nothing is looked at.
std::optional<std::string> collect_check(const CheckCommand& command, const HostKeyTest& host_key_unfit,
                                         Findings& found);

// 0 when everything is there and the records agree; 1 otherwise, one line on standard output
// for each thing found; kExitCannotRun when DIR is no directory.
int run_check(const CheckCommand& command, const HostKeyTest& host_key_unfit);

}  // namespace sim
