// Runs the real marrick-sim in a node directory of a test's own, with the real paywick, a
// probe door or any other program as its door, and hands back what a caller and the sysop
// would see: the exit status, the bytes the door sent, the files left behind.
//
// Every test that runs marrick-sim goes through Session, so that an option every session
// should carry is added in one place (base_arguments in sim_session.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace testsupport {

struct Result {
    int exit_code = -1;      // marrick-sim's exit status (the door's exit code)
    std::string transcript;  // the door's bytes to the caller, exactly as sent
    std::string out;         // marrick-sim's standard output (the caller's screen)
    std::string err;         // marrick-sim's standard error
};

// One caller of a run with several sessions: their node, their name and what they type.
struct NodeCaller {
    int node = 1;
    std::string name;
    std::vector<std::string> script;
};

// One node directory, removed when the test is done (kept with PAYWICK_KEEP_SESSIONS=1).
class Session : public ScratchDir {
public:
    Session() = default;
    // A node directory holding these files (name, bytes) from the start.
    explicit Session(const std::vector<std::pair<std::string, std::string>>& files);

    // marrick-sim --dir DIR --input SCRIPT --transcript FILE OPTIONS [-- DOOR DOOR_ARGS]: the
    // caller types `script` (one line or directive per element); `door` empty is the paywick
    // beside marrick-sim.
    Result run(const std::vector<std::string>& script, const std::vector<std::string>& options = {},
               const std::string& door = "", const std::vector<std::string>& door_args = {}) const;

    // Several callers at once on one host: marrick-sim --dir DIR --session N:NAME:SCRIPT ...
    // --transcript FILE OPTIONS [-- DOOR DOOR_ARGS], each caller typing their script on their
    // node; node N's bytes are then transcript(N).
    Result run_nodes(const std::vector<NodeCaller>& callers, const std::vector<std::string>& options = {},
                     const std::string& door = "", const std::vector<std::string>& door_args = {}) const;
    std::string transcript(int node) const { return read("transcript.out." + std::to_string(node)); }

    // marrick-sim with exactly these arguments, `stdin_bytes` on its standard input.
    Result run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes = "") const;

    // Every session runs with --strict (a door's departure from the contract ends it with 65),
    // but for tests of how the host takes such departures.
    bool strict = true;
    // A program that marrick-sim is run under, with its arguments (marrick-sim's path and
    // arguments follow them): a kernel's limits that a test puts on the host (empty: none).
    std::vector<std::string> launcher;

    // The host's activity log of this node (empty when no session wrote one).
    std::string activity_log() const { return read("activity.log"); }

    // The stored record of `name` in this node's user file, as `marrick-sim user show` prints
    // it (field=value lines), read in the test's own process; empty when there is none.
    std::string stored_record(const std::string& name) const;
};

// Paths of the programs the tests run.
std::string marrick_sim_path();
std::string paywick_path();
// A door built beside the tests (tests/session/doors, tests/sim/doors).
std::string test_door(const std::string& name);
// The minimal door of marrick-sim's own tests, driven by its arguments.
inline std::string link_door() { return test_door("link_door"); }

// How often `needle` stands in `haystack`, without overlaps.
size_t count(const std::string& haystack, const std::string& needle);

}  // namespace testsupport
