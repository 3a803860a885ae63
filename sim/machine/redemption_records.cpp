#include "sim/machine/redemption_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "sim/machine/drives.h"

namespace sim {

namespace {

// The two code lengths the door takes (Harrowby's and VORN's).
constexpr size_t kCodeLengths[] = {10, 7};

bool is_code_length(size_t n) { return n == 7 || n == 10; }

}  // namespace

std::string redemption_file(const std::string& dir, const std::string& name) {
    const std::optional<std::string> found = find_folded(dir, name);
    if (!found) return std::string();
    return dir.empty() || dir.back() == '/' ? dir + *found : dir + "/" + *found;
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

using Logged = RecordsFindings::Logged;

size_t caller_hash(std::string_view caller) { return std::hash<std::string>{}(code_key(caller)); }

void add_length(std::vector<size_t>& lengths, size_t n) {
    if (std::find(lengths.begin(), lengths.end(), n) == lengths.end()) lengths.push_back(n);
}

// The hashes of every log code seen, eight bytes a code: a code logged a second time is looked at
// again in the end (a hash that merely collides is counted there and found logged once).
class SeenHashes {
public:
    // False when `hash` was there already.
    bool insert(uint64_t hash) {
        hash |= 1;  // 0 marks a free slot
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == hash) return false;
            if (slots_[i] == 0) {
                slots_[i] = hash;
                ++count_;
                return true;
            }
        }
    }

private:
    void grow() {
        std::vector<uint64_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        old.swap(slots_);
        count_ = 0;
        for (const uint64_t h : old) {
            if (h != 0) insert(h);
        }
    }
    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

// A log code waiting for a used-codes line that holds it, or one left over at the end.
struct LogCode {
    uint64_t line = 0;        // the first line's number
    uint64_t lines = 0;
    uint64_t other_line = 0;  // the first line of another caller, 0 when none
    size_t caller = 0;        // the first line's caller, hashed as the door compares names
};

// The two files side by side. A used-codes line waits, under the keys a log code could match it
// by (each piece's start as a code of each length looked for, and each piece whole), until a log
// line names one of them; a log code waits until a used-codes line holds it.
class Join {
public:
    Join(RecordsFindings& found, size_t keep) : found_(found), keep_(keep) {}

    void used_line(std::string_view line, uint64_t number) {
        // With no log code waiting (the log read to its end, say) there is nothing to look up.
        const bool held = !waiting_logs_.empty() && line_holds_code(line, log_lengths_, [&](const std::string& key) {
            const auto code = waiting_logs_.find(key);
            if (code == waiting_logs_.end()) return false;
            waiting_logs_.erase(code);
            return true;
        });
        if (held) return;
        if (log_ended_ && keep_ != SIZE_MAX) {
            // Nothing of the log is left to name it. Past the codes kept, only counted.
            if (unlogged_.size() < keep_) {
                unlogged_.emplace(number, std::string(line));
            } else {
                ++counted_;
            }
            return;
        }
        const auto [entry, fresh] = waiting_used_.emplace(number, std::string(line));
        if (!fresh) return;
        for (const std::string& key : keys_of(entry->second)) index_[key].push_back(number);
    }

    void log_line(const LoggedRedemption& r, uint64_t number) {
        const std::string key = code_key(r.code);
        if (!seen_.insert(std::hash<std::string>{}(key))) again_.insert(key);
        if (take_used(key)) return;
        const auto [code, fresh] = waiting_logs_.try_emplace(key);
        LogCode& c = code->second;
        ++c.lines;
        if (fresh) {
            c.line = number;
            c.caller = caller_hash(r.caller);
            add_length(log_lengths_, r.code.size());
            if (std::find(index_lengths_.begin(), index_lengths_.end(), r.code.size()) == index_lengths_.end()) {
                // A code of a length not looked for yet: the waiting lines are few.
                index_lengths_.push_back(r.code.size());
                for (const auto& [n, line] : waiting_used_) {
                    for (const std::string& k : keys_of(line)) {
                        std::vector<uint64_t>& numbers = index_[k];
                        if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
                    }
                }
            }
        } else if (c.other_line == 0 && caller_hash(r.caller) != c.caller) {
            c.other_line = number;
        }
    }

    void log_ended() { log_ended_ = true; }

    // Settles what is left, with a pass over the log and one over tollex.dup where needed.
    void settle(const std::string& log_path, const std::string& used_path) {
        std::unordered_map<std::string, LogCode> left;  // the waiting log codes, counted anew
        std::vector<size_t> left_lengths;
        for (const auto& [key, c] : waiting_logs_) {
            left.emplace(key, LogCode{});
            add_length(left_lengths, key.size());
        }
        for (const std::string& key : again_) {
            if (left.emplace(key, LogCode{}).second) add_length(left_lengths, key.size());
        }
        std::vector<Logged> twice;
        if (!waiting_used_.empty() || !left.empty()) {
            std::unordered_map<std::string, Logged> left_texts;
            each_record_line(log_path, 0, UINT64_MAX, [&](std::string_view line, uint64_t number) {
                const std::optional<LoggedRedemption> r = line.empty() ? std::nullopt : read_log_line(line);
                if (!r) return;
                const std::string key = code_key(r->code);
                take_used(key);
                if (const auto c = left.find(key); c != left.end()) {
                    LogCode& lc = c->second;
                    Logged& l = left_texts[key];
                    if (lc.lines++ == 0) {
                        lc.line = number;
                        lc.caller = caller_hash(r->caller);
                        l = {std::string(r->code), std::string(r->caller), std::string(r->date), number, 0, 0, {}};
                    } else if (lc.other_line == 0 && caller_hash(r->caller) != lc.caller) {
                        lc.other_line = number;
                        l.other_line = number;
                        l.other_caller = std::string(r->caller);
                    }
                    l.lines = lc.lines;
                }
            });
            std::unordered_set<std::string> recorded;
            if (!left.empty()) {
                each_record_line(used_path, 0, UINT64_MAX, [&](std::string_view line, uint64_t) {
                    line_holds_code(line, left_lengths, [&](const std::string& key) {
                        if (left.count(key) == 0) return false;
                        recorded.insert(key);
                        return true;
                    });
                });
            }
            for (auto& [key, l] : left_texts) {
                if (recorded.count(key) == 0 && waiting_logs_.count(key) != 0) found_.not_used.push_back(l);
                if (l.lines > 1) twice.push_back(l);
            }
        }
        const auto by_line = [](const Logged& a, const Logged& b) { return a.line < b.line; };
        std::sort(found_.not_used.begin(), found_.not_used.end(), by_line);
        std::sort(twice.begin(), twice.end(), by_line);
        found_.logged_twice = std::move(twice);

        // The used-codes lines no log line named, in the file's order, each code once.
        for (auto& [number, line] : waiting_used_) unlogged_.emplace(number, std::move(line));
        std::unordered_set<std::string> seen;
        for (auto& [number, line] : unlogged_) {
            if (!seen.insert(code_key(line)).second) continue;
            if (found_.unlogged.size() < keep_) found_.unlogged.push_back(std::move(line));
            ++found_.unlogged_count;
        }
        found_.unlogged_count += counted_;
    }

private:
    // The keys a log code can match the line by.
    std::vector<std::string> keys_of(std::string_view line) const {
        std::vector<std::string> keys;
        const auto add = [&](std::string_view text) {
            std::string key = code_key(text);
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
        };
        for (size_t start = 0; start < line.size(); start += kUsedCodesPiece) {
            const size_t piece = line.size() - start < kUsedCodesPiece ? line.size() - start : kUsedCodesPiece;
            add(line.substr(start, piece));
            for (const size_t n : index_lengths_) {
                if (n < piece) add(line.substr(start, n));
            }
        }
        return keys;
    }

    // The waiting used-codes lines that hold the code: named, so no longer waiting.
    bool take_used(const std::string& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) return false;
        const std::vector<uint64_t> numbers = found->second;
        for (const uint64_t n : numbers) {
            const auto line = waiting_used_.find(n);
            if (line == waiting_used_.end()) continue;
            for (const std::string& k : keys_of(line->second)) {
                const auto listed = index_.find(k);
                if (listed == index_.end()) continue;
                std::vector<uint64_t>& list = listed->second;
                list.erase(std::remove(list.begin(), list.end(), n), list.end());
                if (list.empty()) index_.erase(listed);
            }
            waiting_used_.erase(line);
        }
        return true;
    }

    RecordsFindings& found_;
    size_t keep_;
    std::map<uint64_t, std::string> waiting_used_;  // by line number
    std::unordered_map<std::string, std::vector<uint64_t>> index_;
    std::vector<size_t> index_lengths_{10, 7};
    std::unordered_map<std::string, LogCode> waiting_logs_;
    std::vector<size_t> log_lengths_;
    SeenHashes seen_;
    std::set<std::string> again_;  // codes whose hash was seen before: logged twice, or a collision
    bool log_ended_ = false;
    std::map<uint64_t, std::string> unlogged_;  // named by no log line once the log had ended
    uint64_t counted_ = 0;
};

}  // namespace

RecordsFindings reconcile_records(const std::string& dir, size_t keep,
                                  const std::function<void(std::string_view)>& each_used) {
    RecordsFindings found;
    const std::string used_path = redemption_file(dir, "tollex.dup");
    const std::string log_path = redemption_file(dir, "tollex.log");
    Join join(found, keep);
    RecordLines used(used_path);
    RecordLines log(log_path);
    bool used_more = true;
    bool log_more = true;
    std::string_view line;
    while (used_more || log_more) {
        // The log one line ahead of the used codes: a code's log line follows its used-codes
        // line, so most log codes wait a line for it, and a used-codes line that is named at
        // once is never kept.
        while (log_more && (!used_more || log.number() <= used.number())) {
            log_more = log.next(line);
            if (!log_more) {
                join.log_ended();
                break;
            }
            if (line.empty()) continue;
            const std::optional<LoggedRedemption> r = read_log_line(line);
            if (!r) {
                if (found.junk_lines++ == 0) found.first_junk = log.number();
                continue;
            }
            ++found.redemption_lines;
            join.log_line(*r, log.number());
        }
        if (used_more) {
            used_more = used.next(line);
            if (used_more && !line.empty()) {
                ++found.used_lines;
                if (each_used) each_used(line);
                join.used_line(line, used.number());
            }
        }
    }
    found.used_readable = !used.failed();
    found.log_readable = !log.failed();
    join.settle(log_path, used_path);
    return found;
}

}  // namespace sim
