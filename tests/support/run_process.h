// Starting programs: the one way the tests start a child process, and running one to its end
// with the given standard input, collecting its output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct SpawnPlan {
    // What the child gets as its standard input, output and error; -1 for standard input is
    // /dev/null, for the others the test's own.
    int in = -1;
    int out = -1;
    int err = -1;
    // The parent's descriptors that the child must not keep (its ends of the pipes).
    std::vector<int> close;
    std::string working_dir;               // none: the test's own
    std::vector<std::string> environment;  // "NAME=value", added to the test's own
    // A session of its own with standard input as its controlling terminal (a pseudo-terminal).
    bool own_terminal = false;
    // The child's limit on open descriptors, soft and hard; 0: the test's own.
    long descriptor_limit = 0;
};

// Starts `program` with `args` (argv[0] is the program) as the plan says. The child has SIGPIPE
// as a user's program has it; it exits with 127 when the program cannot be run.
pid_t spawn_process(const std::string& program, const std::vector<std::string>& args, const SpawnPlan& plan);

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A program still running after `runaway_seconds` is killed, and the test sees that in `err`,
// rather than hanging. It runs in `working_dir` when one is given.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "", int runaway_seconds = 120,
                          const std::string& working_dir = "");

}  // namespace testsupport
