// What `marrick-sim check` has found so far: each finding is one line on standard output, and a
// row for the sysop's console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One finding. `text` is the line check prints, whole; `kind` names what sort of finding it is,
// `advice` repeats what the line tells the sysop to do where it tells anything, and `caller` is
// the caller a redemption left uncredited or credited.
struct Finding {
    std::string kind;
    std::string text;
    std::optional<std::string> advice;
    std::optional<std::string> caller;
};

struct Findings {
    int problems = 0;
    uint64_t used_codes = 0;  // tollex.dup's codes, for the line that says all is well
    bool print = true;  // false: the rows are only kept
    std::vector<Finding> rows;

    void add(Finding finding) {
        if (print) std::printf("%s\n", finding.text.c_str());
        rows.push_back(std::move(finding));
        ++problems;
    }
    // A finding of the directory's files and setup.
    void line(const std::string& text) { add(Finding{"files", text, std::nullopt, std::nullopt}); }
};

}  // namespace sim
