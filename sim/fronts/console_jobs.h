// The console's answers that read the door's files (totals, redemptions, search, check, the
// metrics' figures): a chart over a long log takes most of a second, so they run on a thread of
// their own, one at a time, and the host's loop only takes what is done, the callers' echo never
// held by a sysop's chart. The jobs read files and nothing of the host's: each carries what it
// needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ConsoleJobs {
public:
    struct Done {
        uint64_t id = 0;
        int status = 200;
        std::string body;
        std::string type;  // empty: JSON
        std::string failure;  // what the job threw, for the log
    };
    using Job = std::function<Done()>;

    // Jobs waiting at once besides the one under way: a sysop's page asks a few at a time; past
    // this a request is told to come again rather than queue without end.
    static constexpr size_t kMostWaiting = 8;

    ConsoleJobs() = default;
    ~ConsoleJobs();
    ConsoleJobs(const ConsoleJobs&) = delete;
    ConsoleJobs& operator=(const ConsoleJobs&) = delete;

    // The thread and the pipe that wakes the loop; the reason when they cannot be made.
    std::optional<std::string> start();
    // Readable while finished jobs wait to be taken.
    int fd() const { return wake_[0]; }
    // A job under `id` (its Done carries it); false when kMostWaiting wait already.
    bool submit(uint64_t id, Job job);
    std::vector<Done> take_done();

private:
    void run();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    std::deque<std::pair<uint64_t, Job>> waiting_;
    std::vector<Done> done_;
    bool stopping_ = false;
    int wake_[2] = {-1, -1};
};

}  // namespace sim
