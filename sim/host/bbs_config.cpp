#include "sim/host/bbs_config.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "sim/host/records_check.h"
#include "sim/machine/drives.h"

namespace sim {

namespace {

// The door's room for the system name.
constexpr size_t kSystemNameRoom = 79;
// More than the comments and the first data line need: a configuration is a few hundred bytes,
// and a page asks for the name at every load.
constexpr std::streamsize kMostRead = 64 * 1024;

}  // namespace

std::vector<std::string> config_data_lines(const std::string& bytes) {
    std::vector<std::string> lines = dos_lines(bytes);
    size_t first = 0;
    while (first < lines.size() && !lines[first].empty() && lines[first][0] == '#') ++first;
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
    return lines;
}

std::string system_name_in(const std::string& dir) {
    const std::optional<std::string> name = find_folded(dir, "tollex.cfg");
    if (!name) return std::string();
    std::ifstream in(dir + "/" + *name, std::ios::binary);
    std::string bytes(static_cast<size_t>(kMostRead), '\0');
    in.read(bytes.data(), kMostRead);
    bytes.resize(static_cast<size_t>(in.gcount()));
    const std::vector<std::string> lines = config_data_lines(bytes);
    return lines.empty() ? std::string() : lines[0].substr(0, kSystemNameRoom);
}

}  // namespace sim
