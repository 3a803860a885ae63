// What `marrick-sim check` has found so far: each finding is one line on standard output.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

struct Findings {
    int problems = 0;
    void line(const std::string& text) {
        std::printf("%s\n", text.c_str());
        ++problems;
    }
};

}  // namespace sim
