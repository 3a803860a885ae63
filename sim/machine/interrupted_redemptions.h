// Codes of tollex.dup with no line in tollex.log, and what became of their callers. The door
// records a code as used before it logs it and credits the caller, so a code without its log
// line is either a redemption a kill cut in two (used up, never credited) or one whose log line
// could not be written (credited: the door says so in the activity log). Only the activity log
// tells the two apart; where it says nothing, nobody can tell but the caller's record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class UnloggedHow : uint8_t {
    Unknown,      // nothing in the activity log names the code
    Interrupted,  // the host saw the door cut off between the record and the log line
    Credited,     // the door credited the caller and could not write the log line
};

struct UnloggedCode {
    std::string code;
    UnloggedHow how = UnloggedHow::Unknown;
    std::string caller;  // as the activity log names them; empty when Unknown
};

// The host's activity-log line for a code whose door ended, cut off, on `caller`'s call.
std::string interrupted_redemption_line(const std::string& code, const std::string& caller, const std::string& how);

// What the activity log at `activity_log` says of each of `codes`, in one pass: the door's own
// line that it credited a caller whose log line failed decides, else the host's line that the
// door was cut off.
std::vector<UnloggedCode> account_for(const std::vector<std::string>& codes, const std::string& activity_log);

// How far tollex.dup and tollex.log of a directory reached at a moment: noted when a door starts
// and whenever it takes the kernel lock (the door appends to both only under it), so that a door
// killed later is judged by what was appended since, never by the whole files.
struct RecordsMark {
    uint64_t used = 0;  // tollex.dup's length, less the Ctrl-Zs at its end that an append takes off
    uint64_t log = 0;   // tollex.log's length
};
RecordsMark mark_records(const std::string& dir);

// The codes appended to tollex.dup from `since.used` up to `used_until` for which no line was
// appended to tollex.log from `since.log` on, in the file's order.
std::vector<std::string> unlogged_since(const std::string& dir, const RecordsMark& since, uint64_t used_until);

}  // namespace sim
