/*
 * Turns a caller's script, options and door steps into one command line, runs the simulator as a
 * child process and copies its exit code, output and error text into a SimResult. run_door goes
 * through run and then adds the transcript read from the scratch directory; run by itself leaves
 * the transcript empty.
 */
#include "sim_run.h"

#include "run_process.h"
#include "user_records.h"

namespace simtest {

namespace {

// A run that has not ended by then is stuck: the test fails instead of hanging.
constexpr int kRunawaySeconds = 60;

}  // namespace

std::string link_door() { return std::string(LINK_DOOR_DIR) + "/link_door"; }

SimResult Scratch::run_door(const std::vector<std::string>& script, const std::vector<std::string>& options,
                      const std::vector<std::string>& steps) const {
    std::string lines;
    for (const std::string& line : script) lines += line + "\n";
    write("caller.script", lines);
    std::vector<std::string> args = {"--dir", dir(), "--input", path("caller.script"), "--transcript",
                                     path("transcript.out")};
    args.insert(args.end(), options.begin(), options.end());
    // Ends the simulator's own options: what follows is the door's program and its steps, so
    // `options` has to be in place before this.
    args.push_back("--");
    args.push_back(link_door());
    args.insert(args.end(), steps.begin(), steps.end());
    SimResult result = run(args);
    result.transcript = read("transcript.out");
    return result;
}

SimResult Scratch::run(const std::vector<std::string>& args, const std::string& input) const {
    const testsupport::ProcessResult p = testsupport::run_process(MARRICK_SIM_PATH, args, input, kRunawaySeconds);
    SimResult result;
    result.exit_code = p.exit_code;
    result.out = p.out;
    result.err = p.err;
    return result;
}

std::string user_record(const std::string& name, int credits) {
    return testsupport::user_record(name, credits, 0, 25);
}

}  // namespace simtest
