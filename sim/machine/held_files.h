// The machine's other programs, as far as the door can tell: one that has a file of the node open
// for reading and denies writing meanwhile (DOS sharing), for the whole run. The door can still
// read such a file, but every open of it for writing or appending fails, as on DOS.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

class HeldFiles {
public:
    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles();

    // Holds the file at `path`, which must exist; the reason when it cannot.
    std::optional<std::string> hold_denying_writes(const std::string& path);

private:
    std::vector<int> fds_;
};

}  // namespace sim
