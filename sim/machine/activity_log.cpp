/*
 * Appends stamped lines to a file and thins out repeated ones. A write opens the file if need be,
 * flushes the line and then tells the watcher; after a failure, writes return false until
 * reopen(). RepeatedLines touches no file: it hands its caller the lines that are due.
 */
#include "sim/machine/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/base/private_files.h"
#include "sim/machine/machine_clock.h"

namespace sim {

ActivityLog::~ActivityLog() {
    if (file_ != nullptr) std::fclose(file_);
}

void ActivityLog::reopen() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    given_up_ = false;
}

std::string format_activity_line(int64_t machine_micros, int node, const std::string& text) {
    const CivilTime t = micros_to_civil(machine_micros);
    char stamp[64];
    // Only the stamp goes through the fixed buffer, so a long text is not cut.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %d: ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, node);
    return stamp + text + "\n";
}

bool ActivityLog::write(int64_t machine_micros, int node, const std::string& text) {
    if (given_up_) return false;
    if (file_ == nullptr) {
        // Callers' names and addresses are the sysop's to read, as the password file is.
        const int fd = open_private_file(path_, O_WRONLY | O_APPEND | O_CREAT);
        if (fd >= 0) {
            file_ = fdopen(fd, "a");
            // Without a stream nothing else owns the descriptor; with one, fclose closes both.
            if (file_ == nullptr) close(fd);
        }
        if (file_ == nullptr) {
            std::fprintf(stderr, "marrick-sim: the activity log %s cannot be opened: %s\n", path_.c_str(),
                         std::strerror(errno));
            failed_ = given_up_ = true;
            return false;
        }
    }
    const std::string line = format_activity_line(machine_micros, node, text);
    // Flushed line by line, so a failure shows here, before the watcher hears of the line.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        std::fprintf(stderr, "marrick-sim: the activity log %s cannot be written\n", path_.c_str());
        failed_ = given_up_ = true;
        return false;
    }
    if (watcher_) watcher_(line);
    return true;
}

std::string RepeatedLines::counted(const Seen& seen, uint64_t count) {
    const CivilTime t = micros_to_civil(seen.written_at);
    char since[32];
    std::snprintf(since, sizeof since, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return seen.text + " ... " + std::to_string(count) + " more since " + since;
}

std::optional<std::string> RepeatedLines::pass(int node, const std::string& key, const std::string& text,
                                               int64_t machine_micros) {
    const auto [at, first] = seen_.try_emplace({node, key});
    Seen& seen = at->second;
    if (!first && machine_micros - seen.written_at < kQuietMicros) {
        ++seen.unwritten;
        return std::nullopt;
    }
    // Built before the fields below are overwritten, as it needs the earlier text and time. This
    // occurrence counts too: with lines at 0, 10, 20 and 70 seconds, the last gives "3 more since"
    // the first.
    std::string line = seen.unwritten == 0 ? text : counted(seen, seen.unwritten + 1);
    seen.text = text;
    seen.written_at = machine_micros;
    seen.unwritten = 0;
    return line;
}

std::vector<std::string> RepeatedLines::flush(int node) {
    std::vector<std::string> lines;
    // The map sorts by node first, so one node's keys lie together.
    for (auto it = seen_.lower_bound({node, std::string()}); it != seen_.end() && it->first.first == node;) {
        if (it->second.unwritten > 0) lines.push_back(counted(it->second, it->second.unwritten));
        // Forgetting the key lets its next occurrence be written at once.
        it = seen_.erase(it);
    }
    return lines;
}

}  // namespace sim
