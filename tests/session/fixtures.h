// Small configuration files for session tests.
#pragma once

#include <string>

namespace session {

// A call entry's 17 lines, in file order.
inline std::string entry_lines(const std::string& description, int level, int days, long credits,
                               const std::string& code_list = "tollex.dat",
                               const std::string& first_mask = std::string(32, '2')) {
    // The result must come to 17 lines: the description and nine masks make 10, then seven more
    // follow below.
    std::string lines = description + "\n" + first_mask + "\n";
    // Starts at 1 because first_mask is already the first of the eight 32-character lines.
    for (int i = 1; i < 8; ++i) lines += std::string(32, '2') + "\n";
    lines += std::string(14, '2') + "\n";
    lines += std::to_string(level) + "\n" + std::to_string(days) + "\n" + std::to_string(credits) +
             "\n0\n0\n0\n" + code_list + "\n";
    return lines;
}

// The 1 counts the entries that follow and must match the entry_lines calls.
inline std::string one_entry_config(const std::string& manager = "Nobody") {
    return "# test node\nTest BBS\n" + manager + "\n1\n" +
           entry_lines("Gold tier", 40, 30, 500);
}

// Three header lines and 2 x 17 entry lines give 37; a line too many in the first entry would
// shift the second.
inline std::string two_entry_config(const std::string& manager = "Nobody") {
    return "Test BBS\n" + manager + "\n2\n" + entry_lines("Gold tier", 40, 30, 500) +
           entry_lines("Platinum tier", 60, 90, 2000);
}

}  // namespace session
