/*
 * Jobs pass from the loop's thread to one worker through waiting_, and their answers come back
 * through done_, both under mutex_. A byte in the pipe then tells the loop to call take_done.
 * Nothing submitted runs until start has made the thread.
 */
#include "sim/fronts/console_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "sim/base/private_files.h"

namespace sim {

ConsoleJobs::~ConsoleJobs() {
    {
        // Set under the lock, or the worker could miss the notify between its check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    // Waits out the job under way; those still waiting are dropped. The pipe closes after, as run
    // writes to it.
    if (thread_.joinable()) thread_.join();
    for (const int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

std::optional<std::string> ConsoleJobs::start() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return system_error("--console: the answers' pipe");
    thread_ = std::thread([this] { run(); });
    return std::nullopt;
}

bool ConsoleJobs::submit(uint64_t id, Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.size() >= kMostWaiting) return false;
        waiting_.emplace_back(id, std::move(job));
    }
    wanted_.notify_one();
    return true;
}

std::vector<ConsoleJobs::Done> ConsoleJobs::take_done() {
    char drained[64];
    // Emptied before done_ is taken: the other way round, a job finishing in between would lose
    // its wake-up and its answer would sit.
    while (read(wake_[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Done> done;
    done.swap(done_);
    return done;
}

void ConsoleJobs::run() {
    for (;;) {
        std::pair<uint64_t, Job> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wanted_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        Done done;
        try {
            // Run without the lock, so submit and take_done never wait on a job.
            done = next.second();
        } catch (const std::exception& failed) {
            // Out of memory on a huge file, say: the one request fails, the host goes on.
            done.status = 500;
            done.body = std::string("{\"error\":\"the answer could not be made\"}");
            done.failure = failed.what();
        }
        done.id = next.first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(done));
        }
        // A full pipe already wakes the loop.
        const char one = 1;
        while (write(wake_[1], &one, 1) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace sim
