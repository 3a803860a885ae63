#include "door/platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "wire/link_protocol.h"

namespace platform {

namespace {

// A DOS path holds at most 64 characters, so at most 32 names; a Linux name given as a DOS name
// may run deeper, and 128 levels is beyond any directory tree a node keeps its files in.
constexpr size_t kMaxParts = 128;

struct Part {
    const char* at;
    size_t length;
    bool exact;  // known to be spelt as on disk: no need to look for it
};

struct Parts {
    Part items[kMaxParts];
    size_t count = 0;
};

// What a mapping works in: the name's parts, a read of directory entries and the best match so
// far. Static, as every buffer of the door is (a function's own static would need a guard).
struct NameWork {
    Parts parts;
    // One page of entries per read; a bigger directory takes more reads.
    alignas(8) char entries[4096];
    // A Linux name is at most NAME_MAX bytes.
    char best[NAME_MAX + 1];
};
NameWork work;

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_folded(const char* a, size_t a_length, const char* b) {
    size_t i = 0;
    for (; i < a_length; ++i) {
        if (b[i] == '\0' || fold(a[i]) != fold(b[i])) return false;
    }
    return b[i] == '\0';
}

// Adds the names of `text` (split at `\` and `/`) to `parts`, taking "." and "..". False for a
// ".." above the root or a path too deep.
bool add_parts(Parts& parts, const char* text, bool exact, bool slash_only) {
    const char* p = text;
    while (*p != '\0') {
        while (*p != '\0' && (slash_only ? *p == '/' : is_separator(*p))) ++p;
        const char* start = p;
        while (*p != '\0' && !(slash_only ? *p == '/' : is_separator(*p))) ++p;
        const size_t length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            if (parts.count == 0) return false;
            --parts.count;
            continue;
        }
        if (parts.count == kMaxParts) return false;
        parts.items[parts.count++] = Part{start, length, exact};
    }
    return true;
}

bool append(char* out, size_t room, size_t& used, const char* text, size_t length) {
    if (used + length + 1 > room) return false;
    std::memcpy(out + used, text, length);
    used += length;
    out[used] = '\0';
    return true;
}

// The entry of directory `dir` whose name equals `name` without regard to case, into
// work.best. When several do, the first in byte order wins, so the choice never depends on
// the order the directory lists them in.
bool find_folded(const char* dir, const char* name, size_t length) {
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    for (;;) {
        const ssize_t got = getdents64(fd, work.entries, sizeof work.entries);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(work.entries + at);
            at += entry->d_reclen;
            if (!equal_folded(name, length, entry->d_name)) continue;
            if (found && std::strcmp(entry->d_name, work.best) >= 0) continue;
            const size_t length_on_disk = strnlen(entry->d_name, sizeof work.best - 1);
            std::memcpy(work.best, entry->d_name, length_on_disk);
            work.best[length_on_disk] = '\0';
            found = true;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

DriveTable drive_table_from_environment() {
    DriveTable table;
    bool any = false;
    char variable[sizeof wire::kDriveVariablePrefix + 1];
    std::memcpy(variable, wire::kDriveVariablePrefix, sizeof wire::kDriveVariablePrefix - 1);
    variable[sizeof variable - 1] = '\0';
    for (int letter = 0; letter < 26; ++letter) {
        variable[sizeof variable - 2] = static_cast<char>('A' + letter);
        const char* root = std::getenv(variable);
        if (root != nullptr && root[0] != '\0') {
            table.roots[letter] = root;
            any = true;
        }
    }
    const char* current = std::getenv(wire::kCurrentDriveVariable);
    if (!any || current == nullptr || fold(current[0]) < 'A' || fold(current[0]) > 'Z') {
        DriveTable alone;
        alone.roots['C' - 'A'] = ".";
        return alone;
    }
    table.current_drive = fold(current[0]);
    const char* dir = std::getenv(wire::kCurrentDirVariable);
    table.current_dir = dir == nullptr ? "" : dir;
    return table;
}

bool map_dos_name(const DriveTable& drives, const char* name, char* out, size_t room) {
    if (room == 0) return false;
    out[0] = '\0';
    if (name == nullptr || name[0] == '\0') return false;
    size_t used = 0;
    if (name[0] == '/') return append(out, room, used, name, std::strlen(name));

    char drive = drives.current_drive;
    const char* rest = name;
    if (fold(name[0]) >= 'A' && fold(name[0]) <= 'Z' && name[1] == ':') {
        drive = fold(name[0]);
        rest = name + 2;
    }
    const char* root = drives.roots[drive - 'A'];
    if (root == nullptr) return false;

    Parts& parts = work.parts;
    parts.count = 0;
    if (!is_separator(rest[0]) && drive == drives.current_drive &&
        !add_parts(parts, drives.current_dir, true, true)) {
        return false;
    }
    if (!add_parts(parts, rest, false, false)) return false;

    if (!append(out, room, used, root, std::strlen(root))) return false;
    for (size_t i = 0; i < parts.count; ++i) {
        const Part& part = parts.items[i];
        const size_t dir_end = used;
        if (!append(out, room, used, "/", 1) || !append(out, room, used, part.at, part.length)) return false;
        struct stat status {};
        if (part.exact || ::stat(out, &status) == 0) continue;
        // Not there as spelt: look in its directory for the name in any case.
        out[dir_end] = '\0';
        const bool found = find_folded(dir_end == 0 ? "/" : out, part.at, part.length);
        out[dir_end] = '/';
        if (!found) continue;  // the open fails, or creates the file as it was named
        used = dir_end + 1;
        if (!append(out, room, used, work.best, std::strlen(work.best))) return false;
    }
    return true;
}

}  // namespace platform
