// Runs a program to its end with the given standard input, and collects its output.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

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
