/*
 * Turns a door's DOS name into a Linux path: it chooses a drive, takes that drive's root from the
 * environment variables, and lays the remaining names over the root one by one. A relative name
 * starts from the current directory only on the current drive. The result does not prove that
 * anything exists there.
 */
#include "sim/host/dos_paths.h"

#include <vector>

#include "wire/link_protocol.h"

namespace sim {

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const std::string* variable(const Environment& environment, const std::string& name) {
    for (const auto& [key, value] : environment) {
        if (key == name) return &value;
    }
    return nullptr;
}

// Adds the names of `path` ('\' or '/' between them) to `parts`; false on ".." above the root.
bool add_parts(std::vector<std::string>& parts, const std::string& path) {
    size_t from = 0;
    while (from <= path.size()) {
        size_t end = path.find_first_of("\\/", from);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(from, end - from);
        if (part == "..") {
            if (parts.empty()) return false;
            // Worked out on the names alone, before a directory is read: GAMES\..\DOCS leaves just
            // DOCS even where GAMES does not exist.
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> map_dos_path(const Environment& environment, const std::string& name) {
    if (name.empty()) return std::nullopt;
    // A leading slash is taken as a finished Linux path and skips the drives; a leading backslash
    // means the drive's root.
    if (name[0] == '/') return name;
    const std::string* current = variable(environment, wire::kCurrentDriveVariable);
    char drive = current != nullptr && !current->empty() ? fold((*current)[0]) : 'C';
    std::string rest = name;
    if (name.size() >= 2 && fold(name[0]) >= 'A' && fold(name[0]) <= 'Z' && name[1] == ':') {
        drive = fold(name[0]);
        rest = name.substr(2);
    }
    const std::string* root = variable(environment, std::string(wire::kDriveVariablePrefix) + drive);
    if (root == nullptr || root->empty()) return std::nullopt;
    std::vector<std::string> parts;
    const bool relative = rest.empty() || (rest[0] != '\\' && rest[0] != '/');
    const std::string* current_dir = variable(environment, wire::kCurrentDirVariable);
    // With C current, D:FILE.TXT starts at D's root, since the one current directory belongs to C.
    if (relative && current != nullptr && fold((*current)[0]) == drive && current_dir != nullptr) {
        add_parts(parts, *current_dir);
    }
    if (!add_parts(parts, rest)) return std::nullopt;
    std::string path = *root;
    for (const std::string& part : parts) {
        // The search runs in the path as spelled so far, so each part must be added before the
        // next is sought.
        const std::optional<std::string> seen = find_folded(path, part);
        path += (path.empty() || path.back() == '/' ? "" : "/") + (seen ? *seen : part);
    }
    return path;
}

}  // namespace sim
