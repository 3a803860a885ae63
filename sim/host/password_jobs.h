// Passwords on their way through the hashing workers, and each answer held back until its time:
// after failures from an address or for a name the answer waits (for a right password too), so
// the queue is the host's, whichever front the try came by.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/password_worker.h"

namespace sim {

struct PasswordJob {
    int call = 0;          // the host's number for the caller who asked; 0 for an SSH worker's try
    uint64_t serial = 0;   // that call's, so a later call given the same number is not answered
    bool registering = false;
    bool known = false;    // a verify: the name has a password on file (else a decoy was hashed)
    std::string name;
    int64_t answer_at = 0;    // machine time; a result waits until then
    uint64_t ssh_ticket = 0;  // an SSH worker's password, answered through the front
    uint64_t console_try = 0;  // a sysop's login to the console, answered through the console
    std::string peer;         // the SSH caller's, for the log
    std::string address;      // counted, whose turn the answer took
    std::string typed;        // the name as the try gave it, whose turn the answer took
};

struct PasswordAnswer {
    PasswordJob job;
    PasswordWorker::Result result;
};

class PasswordJobs {
public:
    explicit PasswordJobs(PasswordWorker& worker) : worker_(worker) {}

    // Readable while finished hashes wait to be taken; -1 once the hashing process is gone.
    int fd() const { return worker_.fd(); }
    bool wants_write() const { return worker_.wants_write(); }
    bool lost() const { return worker_.lost(); }
    const std::string& loss() const { return worker_.loss(); }

    void verify(std::string password, std::string stored_hash, const PasswordJob& job);
    void hash(std::string password, const PasswordJob& job);

    // Moves what the workers finished to the answers waiting for their time; a lost one's time
    // is now.
    void take_results();

    // The answers whose time has come, in the order their results came.
    std::vector<PasswordAnswer> take_due(int64_t now);

    // The machine time the soonest waiting answer is due; none while none waits.
    std::optional<int64_t> next_due() const;

private:
    PasswordWorker& worker_;
    std::map<uint64_t, PasswordJob> jobs_;  // by the worker's job number
    std::vector<PasswordAnswer> answers_;
};

}  // namespace sim
