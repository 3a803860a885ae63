// tollex.dup and tollex.log as the door reads them, for everything in marrick-sim that weighs
// one against the other: the host's warning at start, its look at a door killed in the middle
// of a redemption, and `marrick-sim check`. One reader: each file is read once, front to back,
// in large blocks, and what is kept is a set of the log's codes keyed as the door compares
// codes, never the files' lines.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

// The path of `name` in `dir` as the door finds it: the exact spelling first, else the first in
// byte order of those that differ only in letter case; empty when none is there.
std::string redemption_file(const std::string& dir, const std::string& name);

// The file's length, 0 when it is not there.
uint64_t file_length(const std::string& path);

// Each line of the file at `path` from byte `from` to byte `to` (its end, when shorter), as the
// door's used-codes test and its search read it: CR LF or LF ends a line, a Ctrl-Z ends the line
// it stands in, and one at a line's start is no line at all (so nothing after it is lost). An
// empty line is handed on only where the file has one; a last line without its end is handed on
// as it stands. Lines are numbered from 1 at `from`. False when the file is there and cannot be
// read; a missing file (or an empty path) has no lines.
// Bytes read at a time: a pass over a file of ten million lines is a few hundred reads.
constexpr size_t kRecordBlock = 1 << 20;

// `each(std::string_view line, uint64_t number)`: a template, so that a pass over ten million
// lines costs no call a line.
template <typename Each>
bool each_record_line(const std::string& path, uint64_t from, uint64_t to, Each each) {
    if (path.empty()) return true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    std::string block(kRecordBlock, '\0');
    std::string carry;  // a line begun in an earlier block
    bool line_begun = false;  // something of the current line is read (a Ctrl-Z then ends it)
    uint64_t number = 0;
    uint64_t offset = from;
    bool ok = true;
    const auto hand_on = [&](std::string_view line) {
        each(line, ++number);
        line_begun = false;
    };
    while (offset < to) {
        const size_t want = to - offset < kRecordBlock ? static_cast<size_t>(to - offset) : kRecordBlock;
        const ssize_t got = pread(fd, block.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        offset += static_cast<uint64_t>(got);
        const char* at = block.data();
        const char* end = at + got;
        const bool any_ctrl_z = std::memchr(at, '\x1a', static_cast<size_t>(got)) != nullptr;
        while (at < end) {
            const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            const char* stop = lf != nullptr ? lf : end;
            const char* z = any_ctrl_z ? static_cast<const char*>(std::memchr(at, '\x1a', static_cast<size_t>(stop - at)))
                                       : nullptr;
            if (z != nullptr) {
                if (z > at) line_begun = true;
                if (line_begun) {
                    if (carry.empty()) {
                        hand_on(std::string_view(at, static_cast<size_t>(z - at)));
                    } else {
                        carry.append(at, z);
                        hand_on(carry);
                        carry.clear();
                    }
                }
                at = z + 1;
                continue;
            }
            if (lf == nullptr) {
                carry.append(at, end);
                if (end > at) line_begun = true;
                break;
            }
            std::string_view line;
            if (carry.empty()) {
                line = std::string_view(at, static_cast<size_t>(lf - at));
            } else {
                carry.append(at, lf);
                line = carry;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            hand_on(line);
            carry.clear();
            at = lf + 1;
        }
    }
    if (!carry.empty()) hand_on(carry);
    close(fd);
    return ok;
}

// A code as the door compares codes: the letters A to Z in one case, every other byte as it is.
std::string code_key(std::string_view code);

// The door's used-codes test reads a line 253 characters at a time (its line feed counted), and a
// piece that begins with the typed code holds it: each piece's start within the line.
constexpr size_t kUsedCodesPiece = 253;

// A code list is read 78 characters at a time the same way.
constexpr size_t kCodeListPiece = 78;

// Whether a line of tollex.dup holds a code for the door: some piece of it begins with the code,
// letters in either case. `lengths` are those of the codes `holds` is asked about (with a key of
// each piece's start of each length), each once; `holds` says whether the key is a code.
template <typename Holds>
bool line_holds_code(std::string_view line, const std::vector<size_t>& lengths, Holds holds) {
    bool found = false;
    for (size_t start = 0; start < line.size(); start += kUsedCodesPiece) {
        const size_t piece = line.size() - start < kUsedCodesPiece ? line.size() - start : kUsedCodesPiece;
        for (const size_t n : lengths) {
            if (n <= piece && holds(code_key(line.substr(start, n)))) found = true;
        }
    }
    return found;
}

// A line that the door wrote to tollex.log: "date: code: caller: level lvl 'description'". The
// code may hold ": " itself (a caller can type any ten characters): a code of 7 or 10
// characters, the two lengths the door takes, is read whole.
struct LoggedRedemption {
    std::string_view date;
    std::string_view code;
    std::string_view caller;
};
std::optional<LoggedRedemption> read_log_line(std::string_view line);

// What the two files say of each other.
struct RecordsFindings {
    bool used_readable = true;  // tollex.dup could be read
    bool log_readable = true;   // tollex.log could be read
    uint64_t used_lines = 0;        // tollex.dup's lines that hold anything
    uint64_t redemption_lines = 0;  // tollex.log's lines as the door writes them
    uint64_t junk_lines = 0;        // tollex.log's other lines that hold anything
    uint64_t first_junk = 0;        // the first one's line number
    // Codes of tollex.dup with no line in tollex.log, letter case as stored, in the file's order,
    // each once: the first `keep` of them, and how many there are in all (lines, past `keep`).
    std::vector<std::string> unlogged;
    uint64_t unlogged_count = 0;
    struct Logged {
        std::string code;    // as the first line has it
        std::string caller;  // the first line's
        std::string date;
        uint64_t line = 0;  // the first line's number
        uint64_t lines = 0;  // lines of this code
        uint64_t other_line = 0;   // the first line of another caller than the first's, 0 if none
        std::string other_caller;  // that line's caller
    };
    std::vector<Logged> not_used;       // logged codes that tollex.dup does not hold
    std::vector<Logged> logged_twice;   // codes with more than one log line
    // Each caller named in tollex.log: their lines and the date of the last.
    struct CallerLines {
        uint64_t lines = 0;
        std::string last_date;
    };
    std::unordered_map<std::string, CallerLines> callers;  // keyed by code_key of the name
};

// Reads tollex.log, then tollex.dup, of `dir` (any letter case). `each_used`, when given, sees
// every line of tollex.dup that holds anything, in the same pass. Memory: one entry per distinct
// code of the log, and the unlogged codes kept.
RecordsFindings reconcile_records(const std::string& dir, size_t keep,
                                  const std::function<void(std::string_view)>& each_used = nullptr);

}  // namespace sim
