// Runs the real marrick-sim in a scratch directory of its own, with the link door of these
// tests or any other program as its door, and hands back what it did.
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace simtest {

struct SimResult {
    int exit_code = -1;
    std::string out;  // the caller's screen
    std::string err;
    std::string transcript;
};

class Scratch : public testsupport::ScratchDir {
public:
    // marrick-sim --dir DIR --input SCRIPT --transcript ... OPTIONS -- link_door STEPS
    SimResult run_door(const std::vector<std::string>& script, const std::vector<std::string>& options,
                       const std::vector<std::string>& steps) const;
    // marrick-sim ARGS, with `input` on its standard input.
    SimResult run(const std::vector<std::string>& args, const std::string& input = "") const;
};

std::string link_door();

// A 620-byte user record with a name and credits, screen_lines 25.
std::string user_record(const std::string& name, int credits);

}  // namespace simtest
