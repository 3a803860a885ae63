#include "sim/machine/interrupted_redemptions.h"

#include <dirent.h>

#include <fstream>
#include <functional>
#include <unordered_set>

#include "sim/machine/user_store.h"

namespace sim {

namespace {

// The door's rule: the exact spelling first, else the first in byte order of those that differ
// only in case.
std::string file_in(const std::string& dir, const std::string& name) {
    std::string found;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string seen = entry->d_name;
            if (seen == name) {
                found = seen;
                break;
            }
            if (names_equal_folded(seen, name) && (found.empty() || seen < found)) found = seen;
        }
        closedir(listing);
    }
    if (found.empty()) return std::string();
    return dir.empty() || dir.back() == '/' ? dir + found : dir + "/" + found;
}

// DOS text: CR LF or LF ends a line, Ctrl-Z ends the file.
template <typename Each>
void each_line(const std::string& path, Each each) {
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t end = line.find('\x1a');
        const bool last = end != std::string::npos;
        if (last) line.resize(end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        each(line);
        if (last) return;
    }
}

}  // namespace

// The used-codes file and the redemption log as the door reads them: a Ctrl-Z ends the line it
// is in, and one at a line's start is no line at all, so nothing after it is lost.
void each_redemption_line(const std::string& path, const std::function<void(const std::string&)>& each) {
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        size_t from = 0;
        for (;;) {
            const size_t z = line.find('\x1a', from);
            std::string piece = line.substr(from, z == std::string::npos ? std::string::npos : z - from);
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            if (!piece.empty() || z == std::string::npos) each(piece);
            if (z == std::string::npos) break;
            from = z + 1;
        }
    }
}

std::string redemption_file(const std::string& dir, const std::string& name) { return file_in(dir, name); }

namespace {

constexpr const char* kCodeBefore = "the code '";
constexpr const char* kCodeAfter = "' is in tollex.dup with no line in tollex.log; its caller was ";
constexpr const char* kCallerAfter = " (";

}  // namespace

std::vector<std::string> unlogged_codes(const std::string& dir) {
    std::vector<std::string> used;
    std::unordered_set<std::string> unlogged;
    std::set<size_t> lengths;
    each_redemption_line(file_in(dir, "tollex.dup"), [&](const std::string& code) {
        if (code.empty() || !unlogged.insert(code).second) return;
        used.push_back(code);
        lengths.insert(code.size());
    });
    if (used.empty()) return used;
    // A log line is "date: code: name: ..."; a code may hold ": " itself, so each length that a
    // used code has is tried.
    each_redemption_line(file_in(dir, "tollex.log"), [&](const std::string& line) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.compare(colon, 2, ": ") != 0) return;
        const size_t from = colon + 2;
        for (const size_t length : lengths) {
            if (line.size() >= from + length + 1 && line[from + length] == ':') {
                unlogged.erase(line.substr(from, length));
            }
        }
    });
    std::vector<std::string> codes;
    for (const std::string& code : used) {
        if (unlogged.count(code) != 0) codes.push_back(code);
    }
    return codes;
}

std::string interrupted_redemption_line(const std::string& code, const std::string& caller, const std::string& how) {
    return std::string("an interrupted redemption: ") + kCodeBefore + code + kCodeAfter + caller + kCallerAfter + how +
           "); credit it by hand";
}

std::vector<InterruptedRedemption> interrupted_redemptions(const std::string& dir, const std::string& activity_log) {
    std::vector<InterruptedRedemption> found;
    for (const std::string& code : unlogged_codes(dir)) found.push_back(InterruptedRedemption{code, std::string()});
    if (found.empty()) return found;
    each_line(activity_log, [&](const std::string& line) {
        const size_t at = line.find(kCodeBefore);
        if (at == std::string::npos) return;
        for (InterruptedRedemption& r : found) {
            const std::string marker = kCodeBefore + r.code + kCodeAfter;
            if (line.compare(at, marker.size(), marker) != 0) continue;
            const size_t name_at = at + marker.size();
            const size_t end = line.rfind(kCallerAfter);
            if (end != std::string::npos && end > name_at) r.caller = line.substr(name_at, end - name_at);
        }
    });
    return found;
}

}  // namespace sim
