// Password hashing away from the event loop. A crypt(3) hash costs tens of milliseconds of
// processor time by design; done in the loop, 32 callers logging in at once would stall every
// door for a second. Jobs go to a few worker threads, and the loop learns of finished ones
// through a descriptor it polls like any other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class PasswordWorker {
public:
    struct Result {
        uint64_t job = 0;
        bool ok = false;      // verify: the password matched; hash: a hash was made
        std::string hash;     // hash: the new hash
        std::string error;    // hash: why none was made
    };

    PasswordWorker() = default;
    ~PasswordWorker();
    PasswordWorker(const PasswordWorker&) = delete;
    PasswordWorker& operator=(const PasswordWorker&) = delete;

    // Makes the descriptor and the threads; why not, when it could not (a host out of
    // descriptors or threads). `threads` 0: half the processors, 2 to 8 of them (each hash also
    // takes megabytes of memory bandwidth, so more threads than that buy little).
    std::optional<std::string> start(unsigned threads = 0);
    // Readable while finished jobs wait to be taken.
    int fd() const { return event_fd_; }

    // Each returns the job's number; the password is wiped once it has been hashed.
    uint64_t verify(std::string password, std::string stored_hash);
    uint64_t hash(std::string password);

    // The jobs finished so far, in no particular order.
    std::vector<Result> take_results();

private:
    struct Job {
        uint64_t number = 0;
        bool verify = false;
        std::string password;
        std::string stored_hash;
    };

    uint64_t submit(Job job);
    void run();

    int event_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<Result> results_;
    uint64_t next_job_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace sim
