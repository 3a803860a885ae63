/*
 * Cross-checks what redeemed codes leave behind: the used codes in tollex.dup, the lines of
 * tollex.log, the total in tollex.tot, the user file and the code lists that tollex.cfg names.
 * read_call_entries takes the lists' names from the configuration and, when asked, has each list
 * read and its codes filed as keys. Those keys must be gathered before check_redemption_records
 * runs, since a used code missing from them is reported as unlisted. That function reconciles used
 * codes with the log once and gives the one result to the checks of unlogged codes, logged codes
 * and totals. Disagreements and unreadable files go into the shared Findings.
 */
#include "sim/host/records_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include "sim/host/bbs_config.h"
#include "sim/host/dos_paths.h"

#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/redemption_records.h"
#include "wire/host_contract.h"
#include "wire/totals_file.h"

namespace sim {

namespace {

// The two code lengths the door takes.
constexpr size_t kCodeLengths[] = {7, 10};

// Only exactly 1 takes the singular, so zero reads "0 lines".
std::string plural(uint64_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The user file's level and credits of a caller, or that it has no such account.
std::string account_of(const UserFile& users, const std::string& caller) {
    // A negative index means no such account and must be ruled out before the cast to size_t,
    // which would turn it into a huge subscript.
    const int index = find_user(users, caller);
    if (index < 0) return "the user file has no such account";
    const uint8_t* record = users.records[static_cast<size_t>(index)].data();
    return "the user file has level " + std::to_string(contract::load_s16(record + contract::user_record::kLevel)) +
           " and " + std::to_string(contract::load_s32(record + contract::user_record::kCredits)) + " credits";
}

// Each caller's redemption lines in tollex.log and the date of the last, for the callers named.
struct CallerLines {
    // Stays 0 for a caller who is named by an unlogged code but has no line in the log;
    // redemptions_of words that case on its own.
    uint64_t lines = 0;
    std::string last_date;
};
using Callers = std::unordered_map<std::string, CallerLines>;  // by code_key of the name

// The map is seeded with the callers wanted before the log is read, so one pass over the log
// serves all of them and lines of other callers are dropped. A caller with several unlogged codes
// gets one entry, as emplace leaves an existing key alone.
Callers lines_of_callers(const std::string& dir, const std::vector<UnloggedCode>& codes) {
    Callers callers;
    for (const UnloggedCode& u : codes) {
        if (!u.caller.empty()) callers.emplace(code_key(u.caller), CallerLines{});
    }
    // With no caller known there is nothing to count, and the log is not walked at all.
    if (callers.empty()) return callers;
    each_record_line(redemption_file(dir, "tollex.log"), 0, UINT64_MAX, [&](std::string_view line, uint64_t) {
        const std::optional<LoggedRedemption> r = read_log_line(line);
        if (!r) return;
        const auto theirs = callers.find(code_key(r->caller));
        if (theirs == callers.end()) return;
        ++theirs->second.lines;
        // Overwritten at each match, so what remains is the date on the caller's last line in the
        // order the log is walked. Dates are not compared with each other.
        theirs->second.last_date = std::string(r->date);
    });
    return callers;
}

// The lookup must use code_key as lines_of_callers does, or a name written in other letters than
// the key's would seem to have no redemptions.
std::string redemptions_of(const Callers& callers, const std::string& caller) {
    const auto theirs = callers.find(code_key(caller));
    if (theirs == callers.end() || theirs->second.lines == 0) return "tollex.log has no redemption of theirs";
    return "tollex.log has " + std::to_string(theirs->second.lines) + " of theirs, the last on " +
           theirs->second.last_date;
}

void check_unlogged(Findings& found, const RecordsFindings& records, const UserFile& users, const std::string& dir) {
    const std::vector<UnloggedCode> codes = account_for(records.unlogged, dir + "/activity.log");
    // Built once for all the codes, outside the loop, so the log is not read again for each
    // finding.
    const Callers callers = lines_of_callers(dir, codes);
    for (const UnloggedCode& u : codes) {
        const std::string used = "the code '" + u.code + "' is in tollex.dup with no line in tollex.log; ";
        // The two lookups need a name. Where activity.log gave none the text stays empty, and the
        // Unknown case below leaves it out.
        const std::string facts =
            u.caller.empty() ? std::string() : account_of(users, u.caller) + "; " + redemptions_of(callers, u.caller);
        // Interrupted and Credited give the sysop opposite advice: the first caller is still owed
        // the credits, the second already has them. Mixing the cases up would lose a payment or
        // pay it twice. There is no default, so a value added to UnloggedHow would pass through
        // here without a finding until it gets a case.
        switch (u.how) {
            case UnloggedHow::Interrupted:
                found.add({"interrupted redemption",
                           "interrupted redemption: " + used + "its caller was " + u.caller + "; " + facts +
                               "; credit it by hand",
                           "credit it by hand", u.caller});
                break;
            case UnloggedHow::Credited:
                found.add({"credited, not logged",
                           "credited, not logged: " + used + "the door credited " + u.caller +
                               " and could not write the line (activity.log says so); " + facts +
                               "; do not credit it again",
                           "do not credit it again", u.caller});
                break;
            case UnloggedHow::Unknown:
                found.add({"used, not logged",
                           "used, not logged: " + used +
                               "no line of activity.log says whether its caller was credited (a door cut off "
                               "before the log line credited no one; one whose log line failed credited its "
                               "caller): look at the caller's record (`marrick-sim user show NAME`) before "
                               "crediting it by hand",
                           "look at the caller's record (`marrick-sim user show NAME`) before crediting it by hand",
                           std::nullopt});
                break;
        }
    }
}

void check_logged(Findings& found, const RecordsFindings& records) {
    for (const RecordsFindings::Logged& l : records.not_used) {
        found.add({"logged, not used",
                   "logged, not used: tollex.log has the code '" + l.code +
                       "' and tollex.dup does not (a caller could redeem it again): line " + std::to_string(l.line) +
                       ", " + l.caller + " on " + l.date,
                   std::nullopt, l.caller});
    }
    for (const RecordsFindings::Logged& l : records.logged_twice) {
        const std::string callers = l.other_line == 0
                                        ? "all for " + l.caller
                                        : "for " + l.caller + " (line " + std::to_string(l.line) + ") and " +
                                              l.other_caller + " (line " + std::to_string(l.other_line) + ")";
        found.add({"logged twice",
                   "logged twice: the code '" + l.code + "' has " + std::to_string(l.lines) + " lines in tollex.log, " +
                       callers + "; the door redeems a code once, so it was credited more than once or its line copied",
                   std::nullopt, l.caller});
    }
    // Junk lines make one finding together, with their count and the first line's number, so a
    // damaged log does not bury the other findings.
    if (records.junk_lines > 0) {
        found.add({"not a redemption", "tollex.log has " + plural(records.junk_lines, "line", "lines") +
                   " that no redemption wrote (\"date: code: caller: ...\"; the first is line " +
                   std::to_string(records.first_junk) + "): not counted as redemptions, and no search matches "
                   "a code or caller there", std::nullopt, std::nullopt});
    }
}

// tollex.tot's grand total against the log's redemption lines: every redemption logged is counted.
void check_totals(Findings& found, const RecordsFindings& records, const std::string& dir) {
    const std::string path = redemption_file(dir, "tollex.tot");
    // Zeroed because the total is read from it even when nothing filled it: with an empty path the
    // grand total is 0, which agrees with a log that has no redemption lines.
    uint8_t bytes[contract::totals::kSize] = {};
    if (!path.empty()) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A failed open is turned into the same -1 as a failed read, so one branch reports both.
        // The reason is taken from errno before close, which may change it.
        const ssize_t got = fd < 0 ? -1 : pread(fd, bytes, sizeof bytes, 0);
        if (got < 0) {
            found.line("totals " + path + ": unreadable: " + std::strerror(errno));
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
    }
    const uint32_t grand_total = contract::load_u32(bytes + contract::totals::kGrandTotal);
    if (grand_total == records.redemption_lines) return;
    found.add({"totals",
               "totals: tollex.tot's grand total is " + std::to_string(grand_total) + " and tollex.log has " +
                   plural(records.redemption_lines, "redemption line", "redemption lines") +
                   " (a count lost, or a file edited or brought from elsewhere)",
               std::nullopt, std::nullopt});
}

}  // namespace

// An empty file is a success with empty bytes, distinct from a missing one. On success the former
// content of bytes is replaced, not added to.
std::optional<std::string> read_whole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno == ENOENT ? std::string("missing") : std::string("unreadable: ") + std::strerror(errno);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::string("unreadable: ") + std::strerror(errno);
    return std::nullopt;
}

namespace {

// A call entry's lines, and where its description and code-list file are among them.
constexpr size_t kEntryLines = 17;
constexpr size_t kDescriptionLine = 0;
constexpr size_t kCodeListLine = 16;
// Counted from 0 among the configuration's data lines: entry e begins at 3 + 17e. The first entry
// has its description at 3 and its code-list file at 19, the second at 20 and 36.
constexpr size_t kFirstEntryLine = 3;
// The door keeps 49 characters of a description.
constexpr size_t kDescriptionRoom = 49;

}  // namespace

// A name that maps to no drive or a file that cannot be read makes one finding and leaves the
// lists as they were.
void read_code_list(Findings& found, const std::string& label, const std::string& name,
                    const Environment& environment, CodeLists& lists) {
    const std::optional<std::string> path = map_dos_path(environment, name);
    if (!path) {
        found.line(label + " " + name + ": not on any drive the door has");
        return;
    }
    std::string list;
    if (auto unread = read_whole(*path, list)) {
        found.line(label + " " + name + ": " + *unread);
        return;
    }
    add_code_list(found, label + " " + name, list, lists);
}

std::vector<CallEntryList> read_call_entries(Findings& found, const std::string& dir, const Environment& environment,
                                             bool with_codes) {
    std::vector<CallEntryList> entries;
    const std::optional<std::string> cfg_path = map_dos_path(environment, "tollex.cfg");
    std::string bytes;
    // Without a configuration no entry is known, so the result is empty and no code list is looked
    // for.
    if (auto problem = read_whole(cfg_path.value_or(dir + "/tollex.cfg"), bytes)) {
        found.line("configuration tollex.cfg: " + *problem + " (the door would run with its defaults)");
        return entries;
    }
    const std::vector<std::string> lines = config_data_lines(bytes);
    // Only a third data line that reads as 1 gives a single entry; another number, or a file too
    // short to have that line, gives two.
    const size_t count = lines.size() > 2 && number_line(lines[2]) == 1 ? 1 : 2;
    // Two entries may name one list: it is read, and told of, once.
    std::map<std::string, size_t> read_as;
    for (size_t e = 0; e < count; ++e) {
        const size_t first = kFirstEntryLine + e * kEntryLines;
        CallEntryList entry;
        // A configuration that ends early leaves the fields empty instead of reading past its
        // lines. An empty list name is then reported below as naming none, whether or not codes
        // were asked for.
        if (first + kDescriptionLine < lines.size()) {
            entry.description = lines[first + kDescriptionLine].substr(0, kDescriptionRoom);
        }
        if (first + kCodeListLine < lines.size()) entry.list_name = lines[first + kCodeListLine];
        const std::string label = "entry " + std::to_string(e + 1) + "'s code list";
        const std::optional<std::string> path = map_dos_path(environment, entry.list_name);
        if (!entry.list_name.empty()) entry.list_path = path;
        if (entry.list_name.empty()) {
            found.line(label + ": tollex.cfg names none");
        } else if (with_codes && path && read_as.count(*path) != 0) {
            // The index kept in read_as is also the entry's position in entries, because each turn
            // of the loop pushes exactly one entry.
            entry.codes = entries[read_as[*path]].codes;
        } else if (with_codes) {
            read_code_list(found, label, entry.list_name, environment, entry.codes);
            // Noted even when the read failed, so a broken list shared by two entries is reported
            // once. A name that maps to no path cannot be noted and is reported for each entry.
            if (path) read_as[*path] = e;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The text ends at the first 0x1A, the DOS end-of-file mark, or at its own end without one. Blank
// lines are kept, so positions stay true, but a final line feed adds no line: "a\r\n\r\nb\r\n"
// gives "a", "" and "b".
std::vector<std::string> dos_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// Reads a leading number and ignores what follows: "12 codes" is 12, "-5" is -5, and a line
// without digits is 0. Digits are taken only while the value is below 100000000, so it never
// exceeds nine digits and cannot overflow a long: "1234567890" gives 123456789.
long number_line(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
    long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && value < 100000000; ++i) value = value * 10 + (line[i] - '0');
    return negative ? -value : value;
}

// The door reads a list 78 characters at a time, its line feed counted, and examines the first N
// pieces after the count line: a longer line is two pieces, and both count towards N.
void add_code_list(Findings& found, const std::string& label, const std::string& bytes, CodeLists& lists) {
    // The lines as dos_lines gives them, looked at where they lie: a list may hold millions.
    const std::string_view text = std::string_view(bytes).substr(0, bytes.find('\x1a'));
    long count = 0;
    uint64_t examined = 0;
    uint64_t codes_past = 0;  // pieces past the count that hold anything: codes the door refuses
    uint64_t first_past = 0;
    uint64_t number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        from = end + 1;
        if (++number == 1) {
            count = number_line(std::string(line));
            continue;
        }
        // The line's characters and its line feed, in pieces.
        for (size_t start = 0; start <= line.size(); start += kCodeListPiece) {
            const std::string_view piece = line.substr(start, kCodeListPiece);
            if (static_cast<long>(examined) < count) {
                ++examined;
                for (const size_t n : kCodeLengths) {
                    // A piece is filed under its first 7 and first 10 characters and, below, as a
                    // whole, so a code followed by other text is still found. A piece of 12
                    // characters files three keys, one of 5 only itself.
                    if (piece.size() >= n) lists.add(code_key(piece.substr(0, n)));
                }
                if (!piece.empty()) lists.add(code_key(piece));
            } else if (!piece.empty()) {
                if (codes_past++ == 0) first_past = number;
            }
            // A line of exactly kCodeListPiece characters does not stop here: its line feed falls
            // into a second, empty piece, which is examined and counted as well.
            if (line.size() - start < kCodeListPiece) break;  // the line feed was in this piece
        }
    }
    if (codes_past > 0) {
        found.line(label + ": its count line says " + std::to_string(count) + " and " +
                   plural(codes_past, "code follows", "codes follow") + " past them (from line " +
                   std::to_string(first_past) + "): the door tells a caller who paid for one \"INVALID Code\"");
    } else if (count > 0 && static_cast<long>(examined) < count) {
        found.line(label + ": its count line says " + std::to_string(count) + " and only " +
                   plural(examined, "line follows", "lines follow"));
    }
}

uint64_t check_redemption_records(Findings& found, const std::string& dir, const UserFile& users,
                                  const CodeLists& lists) {
    // Collected during the reconciling and reported last, after the unreadable files and the other
    // checks.
    std::vector<std::string> unlisted;
    const RecordsFindings records = reconcile_records(dir, SIZE_MAX, [&](std::string_view code) {
        // The code at the line's start: the line whole, or its first ten or seven characters
        // where it is longer (a line the door wrote is the code alone).
        bool listed = lists.keys.count(code_key(code)) != 0;
        // A line of 12 characters is tried whole and then by its first ten, never by its first
        // seven; one of 8 or 9 is tried whole and then by its first seven. Lines of exactly 7 or
        // 10 are tried only whole.
        if (!listed && code.size() > 10) listed = lists.keys.count(code_key(code.substr(0, 10))) != 0;
        if (!listed && code.size() > 7 && code.size() < 10) listed = lists.keys.count(code_key(code.substr(0, 7))) != 0;
        if (!listed) unlisted.emplace_back(code);
    });
    // An unreadable file is reported but does not end the check: the steps below still run on what
    // the reconciling returned.
    if (!records.used_readable) found.line("used codes tollex.dup: unreadable");
    if (!records.log_readable) found.line("redemption log tollex.log: unreadable");
    check_unlogged(found, records, users, dir);
    check_logged(found, records);
    check_totals(found, records, dir);
    for (const std::string& code : unlisted) {
        found.add({"used, in no code list",
                   "used, in no code list: the code '" + code +
                       "' of tollex.dup is in no entry's code list (the list changed, or a file was edited)",
                   std::nullopt, std::nullopt});
    }
    return records.used_lines;
}

}  // namespace sim
