#include "sim/host/password_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "sim/host/password_hash.h"

namespace sim {

std::optional<std::string> PasswordWorker::start(unsigned threads) {
    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) return std::string("password hashing: eventfd: ") + std::strerror(errno);
    // The decoy is made before any caller is checked against it, not by the first caller's job.
    (void)decoy_hash();
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& failed) {
        // The threads already made are joined by the destructor.
        return std::string("password hashing: cannot start a thread: ") + failed.what();
    }
    return std::nullopt;
}

PasswordWorker::~PasswordWorker() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        for (Job& job : jobs_) wipe(job.password);
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    if (event_fd_ >= 0) close(event_fd_);
}

uint64_t PasswordWorker::verify(std::string password, std::string stored_hash) {
    Job job;
    job.verify = true;
    job.password = std::move(password);
    job.stored_hash = std::move(stored_hash);
    return submit(std::move(job));
}

uint64_t PasswordWorker::hash(std::string password) {
    Job job;
    job.password = std::move(password);
    return submit(std::move(job));
}

uint64_t PasswordWorker::submit(Job job) {
    uint64_t number;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        number = next_job_++;
        job.number = number;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return number;
}

std::vector<PasswordWorker::Result> PasswordWorker::take_results() {
    uint64_t count = 0;
    while (read(event_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Result> taken;
    taken.swap(results_);
    return taken;
}

void PasswordWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Result result;
        result.job = job.number;
        // A job that fails in a way nobody foresaw (no memory for a string) is answered as
        // failed, so that its caller is told and this thread, and the host, go on.
        try {
            if (job.verify) {
                result.ok = password_matches(job.password, job.stored_hash);
            } else if (std::optional<std::string> unhashed = hash_password(job.password, result.hash)) {
                result.error = std::move(*unhashed);
            } else {
                result.ok = true;
            }
        } catch (const std::exception& failed) {
            result.ok = false;
            result.error = std::string("password hashing: ") + failed.what();
        }
        wipe(job.password);
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            results_.push_back(std::move(result));
        }
        const uint64_t one = 1;
        while (write(event_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace sim
