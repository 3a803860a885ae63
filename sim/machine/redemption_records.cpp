#include "sim/machine/redemption_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "sim/machine/user_store.h"

namespace sim {

namespace {

// The two code lengths the door takes (Harrowby's and VORN's).
constexpr size_t kCodeLengths[] = {10, 7};

bool is_code_length(size_t n) { return n == 7 || n == 10; }

}  // namespace

std::string redemption_file(const std::string& dir, const std::string& name) {
    std::string found;
    if (DIR* listing = opendir(dir.empty() ? "." : dir.c_str())) {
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

uint64_t file_length(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}


std::string code_key(std::string_view code) {
    std::string key(code);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

std::optional<LoggedRedemption> read_log_line(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon + 2 > line.size() || line[colon + 1] != ' ') return std::nullopt;
    const size_t from = colon + 2;
    const size_t next = line.find(':', from);
    if (next == std::string_view::npos) return std::nullopt;
    size_t length = next - from;
    if (!is_code_length(length)) {
        for (const size_t n : kCodeLengths) {
            if (from + n + 2 <= line.size() && line.compare(from + n, 2, ": ") == 0) {
                length = n;
                break;
            }
        }
    }
    if (length == 0 || from + length + 2 > line.size() || line.compare(from + length, 2, ": ") != 0) {
        return std::nullopt;
    }
    const size_t caller_from = from + length + 2;
    const size_t caller_end = line.find(':', caller_from);
    if (caller_end == std::string_view::npos) return std::nullopt;
    return LoggedRedemption{line.substr(0, colon), line.substr(from, length),
                            line.substr(caller_from, caller_end - caller_from)};
}

namespace {

// A code of the log, as little as a long log can afford per code: the texts of the few that are
// reported are read again afterwards.
struct LogEntry {
    uint64_t line = 0;        // the first line's number
    uint64_t lines = 0;
    uint64_t other_line = 0;  // the first line of another caller, 0 when none
    size_t caller = 0;        // the first line's caller, hashed as the door compares names
    bool recorded = false;    // tollex.dup holds it
};

size_t caller_hash(std::string_view caller) { return std::hash<std::string>{}(code_key(caller)); }

}  // namespace

RecordsFindings reconcile_records(const std::string& dir, size_t keep,
                                  const std::function<void(std::string_view)>& each_used) {
    RecordsFindings found;
    const std::string log_path = redemption_file(dir, "tollex.log");
    std::unordered_map<std::string, LogEntry> logged;
    std::vector<size_t> lengths;  // of the log's codes, each once
    found.log_readable = each_record_line(log_path, 0, UINT64_MAX, [&](std::string_view line, uint64_t number) {
        if (line.empty()) return;
        const std::optional<LoggedRedemption> r = read_log_line(line);
        if (!r) {
            if (found.junk_lines++ == 0) found.first_junk = number;
            return;
        }
        ++found.redemption_lines;
        RecordsFindings::CallerLines& theirs = found.callers[code_key(r->caller)];
        ++theirs.lines;
        theirs.last_date = std::string(r->date);
        auto [entry, fresh] = logged.try_emplace(code_key(r->code));
        LogEntry& e = entry->second;
        ++e.lines;
        if (fresh) {
            e.line = number;
            e.caller = caller_hash(r->caller);
            bool known = false;
            for (const size_t n : lengths) known = known || n == r->code.size();
            if (!known) lengths.push_back(r->code.size());
        } else if (e.other_line == 0 && caller_hash(r->caller) != e.caller) {
            e.other_line = number;
        }
    });

    std::unordered_set<std::string> kept;
    found.used_readable = each_record_line(redemption_file(dir, "tollex.dup"), 0, UINT64_MAX,
                                           [&](std::string_view line, uint64_t) {
        if (line.empty()) return;
        ++found.used_lines;
        if (each_used) each_used(line);
        const bool matched = line_holds_code(line, lengths, [&](const std::string& key) {
            const auto e = logged.find(key);
            if (e == logged.end()) return false;
            e->second.recorded = true;
            return true;
        });
        if (matched) return;
        if (found.unlogged.size() < keep) {
            if (!kept.insert(code_key(line)).second) return;
            found.unlogged.emplace_back(line);
        }
        ++found.unlogged_count;
    });

    // The texts of the codes reported, from a second pass over the log, only when there are any.
    std::unordered_map<uint64_t, std::vector<std::pair<RecordsFindings::Logged*, bool>>> wanted;
    for (const auto& [key, e] : logged) {
        const RecordsFindings::Logged l{std::string(), std::string(), std::string(), e.line, e.lines, e.other_line, {}};
        if (!e.recorded) found.not_used.push_back(l);
        if (e.lines > 1) found.logged_twice.push_back(l);
    }
    const auto by_line = [](const RecordsFindings::Logged& a, const RecordsFindings::Logged& b) { return a.line < b.line; };
    std::sort(found.not_used.begin(), found.not_used.end(), by_line);
    std::sort(found.logged_twice.begin(), found.logged_twice.end(), by_line);
    for (auto* list : {&found.not_used, &found.logged_twice}) {
        for (RecordsFindings::Logged& l : *list) {
            wanted[l.line].push_back({&l, false});
            if (l.other_line != 0) wanted[l.other_line].push_back({&l, true});
        }
    }
    if (wanted.empty()) return found;
    each_record_line(log_path, 0, UINT64_MAX, [&](std::string_view line, uint64_t number) {
        const auto w = wanted.find(number);
        if (w == wanted.end()) return;
        const std::optional<LoggedRedemption> r = read_log_line(line);
        if (!r) return;
        for (auto& [l, other] : w->second) {
            if (other) {
                l->other_caller = std::string(r->caller);
                continue;
            }
            l->code = std::string(r->code);
            l->caller = std::string(r->caller);
            l->date = std::string(r->date);
        }
    });
    return found;
}

}  // namespace sim
