// The host's activity log: one line per log frame a door sends, and one per fault the host
// met, each with the machine's date and time and the node:
//   2024-05-01 14:03:07 node 1: Entered correct tollex code
//   2024-05-01 14:03:09 node 1: marrick-sim: record request: ...
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
    // A line could not be written.
    bool failed() const { return failed_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

std::string format_activity_line(int64_t machine_micros, int node, const std::string& text);

}  // namespace sim
