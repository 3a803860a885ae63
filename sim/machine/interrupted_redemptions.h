// Redemptions that a kill cut in two: the door records a code as used (tollex.dup) before it
// logs it (tollex.log) and credits the caller, so a door killed between the two leaves a code
// that is used up and was never credited. Found by comparing the two files, so that the sysop
// can credit such a code by hand; nothing else can tell them apart from a code never bought.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// Each line of `path` (tollex.dup or tollex.log) as the door reads it: CR LF or LF ends a line,
// and so does a Ctrl-Z; an empty line is handed on only where the file has one. A missing file
// has none.
void each_redemption_line(const std::string& path, const std::function<void(const std::string&)>& each);

// The path of `name` in `dir` as the door finds it (any letter case); empty when none is there.
std::string redemption_file(const std::string& dir, const std::string& name);

// The used codes of the node directory `dir` that no line of its redemption log names, in the
// order they were recorded. The files are found by any letter case of their names, as the door
// finds them; a missing file holds nothing.
std::vector<std::string> unlogged_codes(const std::string& dir);

struct InterruptedRedemption {
    std::string code;
    std::string caller;  // empty when no line of the activity log names it
};

// The host's activity-log line for a code whose door ended, cut off, on `caller`'s call.
std::string interrupted_redemption_line(const std::string& code, const std::string& caller, const std::string& how);

// unlogged_codes, each with its caller as the activity log at `activity_log` named it when the
// door was cut off (the host's own line above).
std::vector<InterruptedRedemption> interrupted_redemptions(const std::string& dir, const std::string& activity_log);

}  // namespace sim
