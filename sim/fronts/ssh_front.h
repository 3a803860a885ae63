// The SSH front (--ssh): libssh's server side, which blocks, runs on threads of its own. One
// thread accepts; each connection gets a worker that does the key exchange, the password and
// the terminal's requests, then moves bytes between the encrypted channel and one end of a
// socket pair. The other end is handed to the host's loop, which serves it as a telnet
// caller's socket but with no telnet codec. A worker never calls the host: a slow or silent
// client holds only its own worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/base/listen_address.h"

namespace sim {

// The host's key, made at the first start (mode 0600, written whole) and kept: its fingerprint
// ("SHA256:...") for the log, or the reason it cannot be used.
struct HostKey {
    std::string path;
    std::string fingerprint;
};
std::optional<std::string> load_or_make_host_key(const std::string& dir, HostKey& key);
// Why the host would not sign with the key file at `path` (readable by group or others, not
// readable, not a private key), or nothing when it would.
std::optional<std::string> host_key_unfit(const std::string& path);

// A caller whose login and terminal the worker has settled.
struct SshCall {
    int fd = -1;  // the host's end of the socket pair, non-blocking
    std::string peer;
    std::string name;      // as the caller gave it
    std::string terminal;  // the PTY's terminal type
    uint16_t rows = 0;
};

// `marrick-sim ssh-key --dir DIR`: the fingerprint callers check, the key made if none is there.
int run_ssh_key(const std::string& dir);

class SshFront {
public:
    // Whether `password` is `name`'s; run on a worker, so it may take its time.
    using PasswordCheck = std::function<bool(const std::string& name, const std::string& password)>;

    SshFront() = default;
    ~SshFront();
    SshFront(const SshFront&) = delete;
    SshFront& operator=(const SshFront&) = delete;

    // `login_seconds`: real seconds a connection may take to its shell, and a blocked write to
    // its caller may wait, before it is closed.
    std::optional<std::string> open(const ListenAddress& where, const HostKey& key, PasswordCheck check,
                                    int login_seconds);
    // Starts accepting; calls come out of take_calls() once ready_fd() is readable.
    void start();
    // Ends every connection and joins every thread.
    void stop();
    int ready_fd() const { return ready_[0]; }
    std::vector<SshCall> take_calls();
    const std::string& bound_address() const { return bound_; }

private:
    void accept_loop();
    void serve(void* session);
    void reap_workers();

    void* bind_ = nullptr;
    int bind_fd_ = -1;
    int ready_[2] = {-1, -1};
    std::string bound_;
    PasswordCheck check_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    int login_seconds_ = 60;
    uint64_t last_worker_ = 0;
    std::map<uint64_t, std::thread> workers_;
    std::vector<uint64_t> finished_;  // workers whose connection ended, to be joined
    int logging_in_ = 0;              // connections not yet handed to the host
    std::set<int> session_fds_;
    std::vector<SshCall> calls_;
};

}  // namespace sim
