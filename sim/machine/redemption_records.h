// tollex.dup and tollex.log as the door reads them, for everything in marrick-sim that weighs
// one against the other: the host's warning at start, its look at a door killed in the middle
// of a redemption, and `marrick-sim check`. One reader: the two files are read side by side,
// front to back, in large blocks, and what is kept is the codes still waiting for their other
// half, keyed as the door compares codes, never the files' lines.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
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

// The lines of a file one at a time, by the rule above, for a reader that walks two files side
// by side. A line handed out stays valid until the next call.
class RecordLines {
public:
    RecordLines(const std::string& path, uint64_t from = 0, uint64_t to = UINT64_MAX)
        : offset_(from), to_(to) {
        if (path.empty()) return;
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) failed_ = errno != ENOENT;
    }
    ~RecordLines() {
        if (fd_ >= 0) close(fd_);
    }
    RecordLines(const RecordLines&) = delete;
    RecordLines& operator=(const RecordLines&) = delete;

    // The next line; false at the end of the file (or at a read error: failed()).
    bool next(std::string_view& line) {
        for (;;) {
            if (at_ == end_ && !refill()) {
                if (carry_.empty()) return false;
                line = take(std::string_view());
                ended_ = false;
                return true;
            }
            const char* lf = static_cast<const char*>(std::memchr(at_, '\n', static_cast<size_t>(end_ - at_)));
            const char* stop = lf != nullptr ? lf : end_;
            const char* z =
                any_ctrl_z_ ? static_cast<const char*>(std::memchr(at_, '\x1a', static_cast<size_t>(stop - at_))) : nullptr;
            if (z != nullptr) {
                if (z > at_) line_begun_ = true;
                const std::string_view piece(at_, static_cast<size_t>(z - at_));
                at_ = z + 1;
                if (!line_begun_) continue;  // a Ctrl-Z at a line's start is no line
                line = take(piece);
                ended_ = true;
                return true;
            }
            if (lf == nullptr) {
                carry_.append(at_, end_);
                if (end_ > at_) line_begun_ = true;
                at_ = end_;
                continue;
            }
            const std::string_view piece(at_, static_cast<size_t>(lf - at_));
            at_ = lf + 1;
            line = take(piece);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ended_ = true;
            return true;
        }
    }
    uint64_t number() const { return number_; }  // of the last line handed out, from 1
    // Whether the last line handed out had its end (a line feed or a Ctrl-Z): only a file's last
    // line can lack one, and it may be a line another node is still writing.
    bool ended() const { return ended_; }
    bool failed() const { return failed_; }

private:
    bool refill() {
        if (fd_ < 0 || offset_ >= to_) return false;
        if (block_.empty()) block_.resize(kRecordBlock);
        const size_t want = to_ - offset_ < kRecordBlock ? static_cast<size_t>(to_ - offset_) : kRecordBlock;
        ssize_t got = -1;
        do {
            got = pread(fd_, block_.data(), want, static_cast<off_t>(offset_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) failed_ = true;
        if (got <= 0) {
            offset_ = to_;
            return false;
        }
        offset_ += static_cast<uint64_t>(got);
        at_ = block_.data();
        end_ = at_ + got;
        any_ctrl_z_ = std::memchr(at_, '\x1a', static_cast<size_t>(got)) != nullptr;
        return true;
    }
    std::string_view take(std::string_view piece) {
        ++number_;
        line_begun_ = false;
        if (carry_.empty()) return piece;
        carry_.append(piece);
        line_.swap(carry_);
        carry_.clear();
        return line_;
    }

    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t to_ = 0;
    bool failed_ = false;
    std::string block_;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    bool any_ctrl_z_ = false;
    bool line_begun_ = false;  // something of the current line is read (a Ctrl-Z then ends it)
    std::string carry_;        // a line begun in an earlier block
    std::string line_;         // the last line handed out, when it lay across blocks
    uint64_t number_ = 0;
    bool ended_ = false;
};

// `each(std::string_view line, uint64_t number)` for each line; false when the file could not
// be read. A template, so that a pass over ten million lines costs no indirect call a line.
template <typename Each>
bool each_record_line(const std::string& path, uint64_t from, uint64_t to, Each each) {
    RecordLines lines(path, from, to);
    std::string_view line;
    while (lines.next(line)) each(line, lines.number());
    return !lines.failed();
}

// The door's search reads the log 253 characters at a time, the line feed counted, and each
// piece is a line of its own: a line of 253 characters or more is two or more, the last of them
// empty when the line feed alone is left. A piece that begins with a zero byte reads as empty and
// is passed over uncounted; one that holds a zero byte ends there. The log's last line without
// its end is left out, but for its whole pieces: the search reads the file as long as it was when
// it began, and such a line may be one another node is still writing.
constexpr size_t kSearchPiece = 253;

// `each(std::string_view piece, uint64_t entry)` for each piece as the search reads it, its line
// feed dropped, with the entry number the search shows for it (counted from 1 at the top), until
// `each` returns false. False when the log could not be read; a missing log has no lines.
template <typename Each>
bool each_search_line(const std::string& path, Each each) {
    uint64_t length = 0;
    if (!path.empty()) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) length = static_cast<uint64_t>(st.st_size);
    }
    RecordLines lines(path, 0, length);
    std::string_view line;
    uint64_t entry = 0;
    while (lines.next(line)) {
        // Characters with the line feed, and where the pieces of kSearchPiece of them fall.
        const size_t characters = line.size() + (lines.ended() ? 1 : 0);
        for (size_t start = 0; start < characters; start += kSearchPiece) {
            const size_t n = characters - start < kSearchPiece ? characters - start : kSearchPiece;
            if (!lines.ended() && n < kSearchPiece) break;
            const std::string_view piece = line.substr(start, n);  // without the line feed
            if (!piece.empty() && piece[0] == '\0') continue;
            const size_t zero = piece.find('\0');
            if (!each(zero == std::string_view::npos ? piece : piece.substr(0, zero), ++entry)) return !lines.failed();
        }
    }
    return !lines.failed();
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
};

// Reads tollex.dup and tollex.log of `dir` (any letter case) side by side, a line of one beside a
// line of the other, as the door appends them: a code's log line follows its used-codes line, so
// what is kept while they agree is a handful of codes waiting for their other half, and in the end
// the codes to report; a pass more over one file or the other settles those. `keep` bounds the
// unlogged codes kept (past it they are only counted, a repeated line counted again).
// `each_used`, when given, sees every line of tollex.dup that holds anything, in the same pass.
RecordsFindings reconcile_records(const std::string& dir, size_t keep,
                                  const std::function<void(std::string_view)>& each_used = nullptr);

}  // namespace sim
