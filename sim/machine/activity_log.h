// The host's activity log: one line per log frame a door sends, and one per fault the host
// met, each with the machine's date and time and the node:
//   2024-05-01 14:03:07 node 1: Entered correct tollex code
//   2024-05-01 14:03:09 node 1: marrick-sim: record request: ...
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ActivityLog {
public:
    explicit ActivityLog(std::string path) : path_(std::move(path)) {}
    ~ActivityLog();
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Opened at the first line, so a run that logs nothing leaves no file. False (once
    // reported on stderr) when the log cannot be written.
    bool write(int64_t machine_micros, int node, const std::string& text);
    // Closes the file, so that the next line opens the path anew (a rotated log is a new file),
    // and lets a log that had failed try again (the run still reports that lines were lost).
    void reopen();
    // A line could not be written.
    bool failed() const { return failed_; }
    // Told each line as it is written (the sysop's console follows the log live); one watcher.
    using Watcher = std::function<void(const std::string& line)>;
    void watch(Watcher watcher) { watcher_ = std::move(watcher); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    bool given_up_ = false;  // failed, and not tried again until reopen()
    Watcher watcher_;
};

std::string format_activity_line(int64_t machine_micros, int node, const std::string& text);

// A condition that a caller can bring about as fast as it types (a line lost on a full queue, a
// refused call) is written once and then only counted: the count goes out with its next
// occurrence a minute or more later, or when the node's call ends, so that no caller can make the
// host write more than a few lines a minute for it, to the log or to standard error.
class RepeatedLines {
public:
    // The line to write for this occurrence of `key` on `node`, if any: `text` itself, or, a
    // minute after the last one written, `text` with how many came meanwhile.
    std::optional<std::string> pass(int node, const std::string& key, const std::string& text, int64_t machine_micros);
    // The counts still unwritten for `node`, as lines (its call ended).
    std::vector<std::string> flush(int node);

    // At most one line a key and node within this much machine time.
    static constexpr int64_t kQuietMicros = 60'000'000;

private:
    struct Seen {
        std::string text;
        int64_t written_at = 0;
        uint64_t unwritten = 0;
    };
    static std::string counted(const Seen& seen, uint64_t count);
    std::map<std::pair<int, std::string>, Seen> seen_;
};

}  // namespace sim
