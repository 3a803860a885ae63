// Password hashing away from the event loop, in a process of its own. A crypt(3) hash costs tens
// of milliseconds of processor time and megabytes of scratch memory by design: done in the loop,
// 32 callers logging in at once would stall every door for a second, and done on threads of the
// host's, each hash's map and unmap of its scratch takes the memory-map lock that the loop's own
// heap and its doors' exchange slots wait for. So the host forks a hashing process as it opens,
// before any caller's socket or thread exists, and the two speak over a SOCK_SEQPACKET socket
// pair:
//
//   host -> hasher   Verify (a job number, the password, the stored hash or none for the
//                    decoy), Hash (a job number, the password)
//   hasher -> host   Done (the job number, whether it matched or was made, the new hash or why
//                    none was made)
//
// The hasher runs the jobs on a few threads of its own and makes the decoy (the hash an unknown
// name is checked against) itself as it starts, so the host's start waits for no hash. It ends
// when its socket closes. If it dies, every job still out and every one asked after is answered
// `lost` at once: the host says so and refuses the login, and no caller waits on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class PasswordWorker {
public:
    struct Result {
        uint64_t job = 0;
        bool ok = false;      // verify: the password matched; hash: a hash was made
        bool lost = false;    // the hashing process had ended: nothing was checked
        std::string hash;     // hash: the new hash
        std::string error;    // hash: why none was made
    };

    PasswordWorker() = default;
    ~PasswordWorker();
    PasswordWorker(const PasswordWorker&) = delete;
    PasswordWorker& operator=(const PasswordWorker&) = delete;

    // Forks the hashing process (while the host has no thread: a fork copies only the calling
    // one); why not, when it could not be. `threads` 0: half the processors, 2 to 8 of them
    // (each hash also takes megabytes of memory bandwidth, so more threads than that buy little).
    std::optional<std::string> start(unsigned threads = 0);
    // Readable while finished jobs wait to be taken; -1 once the hashing process is gone.
    int fd() const { return fd_; }
    bool lost() const { return fd_ < 0; }
    pid_t pid() const { return pid_; }
    // How the hashing process ended, once lost: for the host's log.
    const std::string& loss() const { return loss_; }
    // Jobs wait to be sent: the socket was full, the loop should watch it for room.
    bool wants_write() const { return !unsent_.empty(); }

    // Each returns the job's number; the password is wiped once it has been handed over. An
    // empty `stored_hash` checks against the decoy, which matches nothing.
    uint64_t verify(std::string password, std::string stored_hash);
    uint64_t hash(std::string password);

    // The jobs finished so far, in no particular order; with the hashing process gone, every job
    // still out, lost. Sends what waited for room, too.
    std::vector<Result> take_results();

private:
    uint64_t submit(char kind, std::string& password, const std::string& stored_hash);
    void send_waiting();
    void lose(const std::string& why);

    int fd_ = -1;
    pid_t pid_ = -1;
    uint64_t next_job_ = 1;
    std::vector<uint64_t> out_;        // sent (or waiting to be), not answered yet
    std::deque<std::string> unsent_;   // whole messages the socket had no room for
    std::vector<Result> lost_;         // answers made by the host itself once the process was gone
    std::string loss_;
};

}  // namespace sim
