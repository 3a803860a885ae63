#include "sim_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "run_process.h"
#include "sim/machine/record_fields.h"
#include "sim/machine/user_store.h"

namespace testsupport {

namespace {

// A session that has not ended after this long is stuck: the test fails rather than hangs. It is
// below ctest's limit for a test, so what a stuck run was still doing is told, not cut off unseen.
constexpr int kRunawaySeconds = 50;

// What every run of the door carries besides its callers and the test's own options.
std::vector<std::string> base_arguments(const Session& node) {
    std::vector<std::string> args = {"--dir", node.dir(), "--transcript", node.path("transcript.out")};
    if (node.strict) args.push_back("--strict");
    return args;
}

// Every run counts what its doors' links carried (--stats), for one figure that no session may
// show: a door that slept past an answer whose wake-up never came (wire/link_protocol.h). Such a
// session still passes by its outcome, only a second slower at each wait, so the count is the
// only sign of it. The lines are taken out of what the test sees unless it asked for them.
constexpr const char kStatsOption[] = "--stats";

bool asks_for_stats(const std::vector<std::string>& options) {
    return std::find(options.begin(), options.end(), kStatsOption) != options.end();
}

void require_no_missed_wakeups(Result& result, bool keep_stats) {
    std::string kept;
    for (size_t at = 0; at < result.err.size();) {
        const size_t end = std::min(result.err.find('\n', at), result.err.size() - 1) + 1;
        const std::string line = result.err.substr(at, end - at);
        at = end;
        if (line.rfind("marrick-sim: node ", 0) != 0 || line.find(": stats: ") == std::string::npos) {
            kept += line;
            continue;
        }
        const size_t missed = line.find("wake-ups missed ");
        unsigned long count = 0;
        if (missed == std::string::npos || std::sscanf(line.c_str() + missed, "wake-ups missed %lu", &count) != 1) {
            ADD_FAILURE() << "a stats line without the missed wake-ups: " << line;
        } else if (count != 0) {
            ADD_FAILURE() << "a door slept past an answer whose wake-up never came: " << line;
        }
        if (keep_stats) kept += line;
    }
    result.err = kept;
}

void add_door(std::vector<std::string>& args, const std::string& door, const std::vector<std::string>& door_args) {
    if (door.empty() && door_args.empty()) return;
    args.push_back("--");
    args.push_back(door.empty() ? paywick_path() : door);
    args.insert(args.end(), door_args.begin(), door_args.end());
}

std::string script_text(const std::vector<std::string>& script) {
    std::string lines;
    for (const std::string& line : script) lines += line + "\n";
    return lines;
}

}  // namespace

Session::Session(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) write(name, bytes);
}

Result Session::run(const std::vector<std::string>& script, const std::vector<std::string>& options,
                    const std::string& door, const std::vector<std::string>& door_args) const {
    write("caller.script", script_text(script));
    std::vector<std::string> args = base_arguments(*this);
    args.insert(args.end(), {"--input", path("caller.script")});
    args.insert(args.end(), options.begin(), options.end());
    const bool keep_stats = asks_for_stats(options);
    if (!keep_stats) args.push_back(kStatsOption);
    add_door(args, door, door_args);
    // A transcript left by an earlier run of this node must not pass for this one's.
    std::error_code ignored;
    std::filesystem::remove(path("transcript.out"), ignored);
    Result result = run_raw(args);
    require_no_missed_wakeups(result, keep_stats);
    result.transcript = read("transcript.out");
    return result;
}

Result Session::run_nodes(const std::vector<NodeCaller>& callers, const std::vector<std::string>& options,
                          const std::string& door, const std::vector<std::string>& door_args) const {
    std::vector<std::string> args = base_arguments(*this);
    for (const NodeCaller& caller : callers) {
        const std::string script = "caller.script." + std::to_string(caller.node);
        write(script, script_text(caller.script));
        // Transcripts left by an earlier run must not pass for this one's.
        std::error_code ignored;
        std::filesystem::remove(path("transcript.out." + std::to_string(caller.node)), ignored);
        args.insert(args.end(), {"--session", std::to_string(caller.node) + ":" + caller.name + ":" + path(script)});
    }
    args.insert(args.end(), options.begin(), options.end());
    const bool keep_stats = asks_for_stats(options);
    if (!keep_stats) args.push_back(kStatsOption);
    add_door(args, door, door_args);
    Result result = run_raw(args);
    require_no_missed_wakeups(result, keep_stats);
    return result;
}

Result Session::run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes) const {
    std::vector<std::string> launched = args;
    std::string program = marrick_sim_path();
    if (!launcher.empty()) {
        launched.insert(launched.begin(), program);
        launched.insert(launched.begin(), launcher.begin() + 1, launcher.end());
        program = launcher.front();
    }
    const ProcessResult p = run_process(program, launched, stdin_bytes, kRunawaySeconds);
    Result result;
    result.exit_code = p.exit_code;
    result.out = p.out;
    result.err = p.err;
    return result;
}

// Read here with marrick-sim's own reader and printer, as `user show` prints it: a process for
// each look at the record cost the matrix and the fault walk more than their sessions did.
std::string Session::stored_record(const std::string& name) const {
    sim::UserFile users;
    if (sim::load_user_file(path("users.dat"), users)) return {};
    const int index = sim::find_user(users, name);
    if (index < 0) return {};
    return sim::format_record(users.records[static_cast<size_t>(index)].data());
}

std::string marrick_sim_path() { return MARRICK_SIM_PATH; }
std::string paywick_path() { return PAYWICK_PATH; }
std::string test_door(const std::string& name) { return std::string(TEST_DOOR_DIR) + "/" + name; }

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

}  // namespace testsupport
