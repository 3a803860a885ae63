#include "sim/machine/drives.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sim/machine/user_store.h"
#include "wire/link_protocol.h"

namespace sim {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The directory's one real path, so that a node directory reached through a link is still found
// on its drive.
std::optional<std::string> real_directory(const std::string& dir, std::string& real) {
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) {
        return errno == ENOENT ? std::string("no such directory") : std::string(std::strerror(errno));
    }
    struct stat status {};
    if (stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) return std::string("not a directory");
    real = resolved;
    return std::nullopt;
}

// The part of `path` below `root`, when `root` holds it.
std::optional<std::string> below(const std::string& root, const std::string& path) {
    // The general test looks for a slash just after the root, which "/" already contains: for /srv
    // it would look at the s and find no match.
    if (root == "/") return path.substr(1);
    if (path == root) return std::string();
    // The slash test keeps /srv/bbs from claiming /srv/bbs2; /srv/bbs/node1 gives node1.
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
        return path.substr(root.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_drive_mapping(const std::string& text, DriveMapping& mapping) {
    const char letter = text.empty() ? '\0' : upper(text[0]);
    // At least one character must follow the equals sign, so C= alone is refused.
    if (text.size() < 3 || letter < 'A' || letter > 'Z' || text[1] != '=') {
        return "--drive: expected LETTER=DIR (such as C=/srv/bbs), got " + text;
    }
    mapping.letter = letter;
    mapping.dir = text.substr(2);
    return std::nullopt;
}

std::optional<std::string> drive_environment(const std::vector<DriveMapping>& drives, const std::string& node_dir,
                                             Environment& environment) {
    std::string node;
    if (auto error = real_directory(node_dir, node)) return "--dir " + node_dir + ": " + *error;
    std::string roots[26];
    char current = '\0';
    std::string current_dir;
    size_t deepest = 0;
    for (const DriveMapping& drive : drives) {
        std::string root;
        if (auto error = real_directory(drive.dir, root)) {
            return std::string("--drive ") + drive.letter + "=" + drive.dir + ": " + *error;
        }
        // Roots that hold the node are prefixes of one path, so the longer string is the deeper
        // directory. For /srv/bbs/node1, /srv/bbs (8) beats /srv (4) whatever their order.
        if (const std::optional<std::string> inside = below(root, node); inside && (current == '\0' || root.size() > deepest)) {
            current = drive.letter;
            current_dir = *inside;
            deepest = root.size();
        }
        roots[drive.letter - 'A'] = root;
    }
    if (current == '\0') {
        // current_dir stays empty here, since the node directory is itself the drive's root.
        for (char letter = 'C'; letter <= 'Z' && current == '\0'; ++letter) {
            if (roots[letter - 'A'].empty()) current = letter;
        }
        if (current == '\0') return std::string("--drive: no drive letter is left for the node's directory");
        roots[current - 'A'] = node;
    }
    // Every letter is named, the unmapped ones empty, so that no drive comes in from
    // marrick-sim's own environment.
    for (int i = 0; i < 26; ++i) {
        environment.emplace_back(std::string(wire::kDriveVariablePrefix) + static_cast<char>('A' + i), roots[i]);
    }
    environment.emplace_back(wire::kCurrentDriveVariable, std::string(1, current));
    environment.emplace_back(wire::kCurrentDirVariable, current_dir);
    return std::nullopt;
}

std::optional<std::string> find_folded(const std::string& dir, const std::string& name) {
    std::optional<std::string> found;
    if (DIR* listing = opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string seen = entry->d_name;
            if (seen == name) {
                found = seen;
                break;
            }
            if (names_equal_folded(seen, name) && (!found || seen < *found)) found = seen;
        }
        closedir(listing);
    }
    return found;
}

}  // namespace sim
