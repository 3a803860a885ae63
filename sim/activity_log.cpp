/*
 * Appends stamped lines to a log file that the first write opens and the destructor closes. Each
 * line is flushed before success is returned. The first failure is reported on stderr and
 * remembered, so later calls return false without trying again.
 */
#include "sim/activity_log.h"

#include <cerrno>
#include <cstring>

#include "sim/machine_clock.h"

namespace sim {

ActivityLog::~ActivityLog() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string format_activity_line(int64_t machine_micros, int node, const std::string& text) {
    const CivilTime t = micros_to_civil(machine_micros);
    char stamp[64];
    // The text is joined outside this buffer, so its length has no bound here.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %d: ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, node);
    return stamp + text + "\n";
}

bool ActivityLog::write(int64_t machine_micros, int node, const std::string& text) {
    if (failed_) return false;
    if (file_ == nullptr) {
        // Mode "a" keeps the lines of earlier runs; "e" closes the descriptor on exec.
        file_ = std::fopen(path_.c_str(), "ae");
        if (file_ == nullptr) {
            std::fprintf(stderr, "marrick-sim: the activity log %s cannot be opened: %s\n", path_.c_str(),
                         std::strerror(errno));
            failed_ = true;
            return false;
        }
    }
    const std::string line = format_activity_line(machine_micros, node, text);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        std::fprintf(stderr, "marrick-sim: the activity log %s cannot be written\n", path_.c_str());
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace sim
