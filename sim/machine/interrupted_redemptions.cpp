#include "sim/machine/interrupted_redemptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>

#include "sim/machine/redemption_records.h"

namespace sim {

namespace {

constexpr std::string_view kInterruptedBefore = "an interrupted redemption: the code '";
constexpr std::string_view kInterruptedAfter = "' is in tollex.dup with no line in tollex.log; its caller was ";
constexpr std::string_view kCallerAfter = " (";
// The door's line (door/app/code_redemption.cpp) when its log line failed after the credit.
constexpr std::string_view kCreditedBefore = "Could not update tollex.log: code '";
constexpr std::string_view kCreditedAfter = "' credited to ";

// Whether `marker` stands in `line` just before `at`, where a code starts.
bool ends_with_at(std::string_view line, size_t at, std::string_view marker) {
    return at >= marker.size() && line.compare(at - marker.size(), marker.size(), marker) == 0;
}

}  // namespace

std::string interrupted_redemption_line(const std::string& code, const std::string& caller, const std::string& how) {
    return std::string(kInterruptedBefore) + code + std::string(kInterruptedAfter) + caller + std::string(kCallerAfter) +
           how + "); credit it by hand";
}

std::vector<UnloggedCode> account_for(const std::vector<std::string>& codes, const std::string& activity_log) {
    std::vector<UnloggedCode> found;
    std::unordered_map<std::string, size_t> index;  // a code as stored in tollex.dup: its place
    std::vector<size_t> lengths;
    for (const std::string& code : codes) {
        if (!index.emplace(code, found.size()).second) continue;
        found.push_back(UnloggedCode{code, UnloggedHow::Unknown, std::string()});
        bool known = false;
        for (const size_t n : lengths) known = known || n == code.size();
        if (!known) lengths.push_back(code.size());
    }
    if (found.empty()) return found;
    // Whatever the log's lines hold: a line is text, with no Ctrl-Z rule of the door's files.
    each_record_line(activity_log, 0, UINT64_MAX, [&](std::string_view line, uint64_t) {
        for (size_t quote = line.find("code '"); quote != std::string_view::npos; quote = line.find("code '", quote + 1)) {
            const size_t at = quote + 6;
            const bool credited = ends_with_at(line, at, kCreditedBefore);
            if (!credited && !ends_with_at(line, at, kInterruptedBefore)) continue;
            for (const size_t n : lengths) {
                const auto i = at + n <= line.size() ? index.find(std::string(line.substr(at, n))) : index.end();
                if (i == index.end()) continue;
                UnloggedCode& u = found[i->second];
                const std::string_view rest = line.substr(at + n);
                if (credited && rest.substr(0, kCreditedAfter.size()) == kCreditedAfter) {
                    u.how = UnloggedHow::Credited;
                    u.caller = std::string(rest.substr(kCreditedAfter.size()));
                } else if (!credited && u.how != UnloggedHow::Credited &&
                           rest.substr(0, kInterruptedAfter.size()) == kInterruptedAfter) {
                    const std::string_view named = rest.substr(kInterruptedAfter.size());
                    const size_t end = named.rfind(kCallerAfter);
                    if (end == std::string_view::npos || end == 0) continue;
                    u.how = UnloggedHow::Interrupted;
                    u.caller = std::string(named.substr(0, end));
                }
            }
        }
    });
    return found;
}

RecordsMark mark_records(const std::string& dir) {
    RecordsMark mark;
    const std::string used = redemption_file(dir, "tollex.dup");
    mark.used = file_length(used);
    mark.log = file_length(redemption_file(dir, "tollex.log"));
    // An append takes a Ctrl-Z at the file's end off before its line: the line may start there.
    if (mark.used > 0) {
        const int fd = open(used.c_str(), O_RDONLY | O_CLOEXEC);
        // Bytes looked at before the end: more Ctrl-Zs than that at an end is a file made to
        // look so, and its new line is then read from a little into them, which only widens the look.
        constexpr size_t kTail = 64;
        char tail[kTail];
        const uint64_t from = mark.used > kTail ? mark.used - kTail : 0;
        const ssize_t got = fd < 0 ? -1 : pread(fd, tail, static_cast<size_t>(mark.used - from), static_cast<off_t>(from));
        if (fd >= 0) close(fd);
        for (ssize_t i = got - 1; i >= 0 && tail[i] == '\x1a'; --i) --mark.used;
    }
    return mark;
}

std::vector<std::string> unlogged_since(const std::string& dir, const RecordsMark& since, uint64_t used_until) {
    std::vector<std::string> codes;
    if (used_until <= since.used) return codes;
    std::unordered_set<std::string> logged;
    std::vector<size_t> lengths;
    each_record_line(redemption_file(dir, "tollex.log"), since.log, UINT64_MAX, [&](std::string_view line, uint64_t) {
        const std::optional<LoggedRedemption> r = read_log_line(line);
        if (!r || !logged.insert(code_key(r->code)).second) return;
        bool known = false;
        for (const size_t n : lengths) known = known || n == r->code.size();
        if (!known) lengths.push_back(r->code.size());
    });
    each_record_line(redemption_file(dir, "tollex.dup"), since.used, used_until, [&](std::string_view line, uint64_t) {
        if (line.empty()) return;
        if (line_holds_code(line, lengths, [&](const std::string& key) { return logged.count(key) != 0; })) return;
        codes.emplace_back(line);
    });
    return codes;
}

}  // namespace sim
