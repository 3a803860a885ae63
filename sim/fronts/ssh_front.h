// The SSH front (--ssh): libssh's server side, which blocks, runs on threads of its own. One
// thread accepts; each connection gets a worker that does the key exchange, the password and
// the terminal's requests, then moves bytes between the encrypted channel and one end of a
// socket pair. The other end is handed to the host's loop, which serves it as a telnet
// caller's socket but with no telnet codec. A worker never calls the host: it leaves what the
// host must decide (a password, a window change) with the front and waits, or goes on, while the
// host's loop takes it when it next looks. A slow or silent client holds only its own worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "sim/base/peer.h"
#include "sim/host/gate.h"

namespace sim {

// The host's key, made at the first start (mode 0600, written whole) and kept: its fingerprint
// ("SHA256:...") for the log, or the reason it cannot be used.
struct HostKey {
    std::string path;
    std::string fingerprint;
    bool made = false;  // this run made it: a run that fails before it serves takes it back
};
std::optional<std::string> load_or_make_host_key(const std::string& dir, HostKey& key);
// Why the host would not sign with the key file at `path` (readable by group or others, not
// readable, not a private key), or nothing when it would.
std::optional<std::string> host_key_unfit(const std::string& path);

// A caller whose login and terminal the worker has settled.
struct SshCall {
    uint64_t id = 0;  // the connection's, which its window changes name
    uint64_t ticket = 0;  // the gate's, which the front ends with the connection
    int fd = -1;      // the host's end of the socket pair, non-blocking
    Peer peer;
    std::string name;         // as the caller gave it; empty for a caller who registers
    bool registering = false;  // came in as `new`: the host's registration dialogue follows
    std::string key_fingerprint;  // "SHA256:..." when a key logged the caller in
    std::string terminal;         // the PTY's terminal type
    uint16_t rows = 0;
};

// A password a worker waits to have checked: the host's loop checks it as it checks a telnet
// caller's (its hashing workers, the decoy, the slowing after failures) and answers through
// SshFront::answer_password.
struct SshPasswordCheck {
    uint64_t ticket = 0;
    Peer peer;
    std::string name;
    std::string password;
};

// A caller's window is `rows` high now (0: a height no terminal has).
struct SshResize {
    uint64_t id = 0;
    uint16_t rows = 0;
};

// `marrick-sim ssh-key --dir DIR`: the fingerprint callers check, the key made if none is there.
int run_ssh_key(const std::string& dir);

class SshFront {
public:
    SshFront() = default;
    ~SshFront();
    SshFront(const SshFront&) = delete;
    SshFront& operator=(const SshFront&) = delete;

    // `keys_path`: the callers' key list (ssh_key_file.h), read by the workers at each key
    // offered. `login_seconds`: real seconds a connection may take from its connect to its
    // shell, and a blocked write to its caller may wait, before it is closed; 0: no limit.
    // `gate`: asked at each accept, before the key exchange, and told when each connection ends.
    std::optional<std::string> open(const ListenAddress& where, const HostKey& key, std::string keys_path,
                                     int login_seconds, Gate& gate);
    // Starts accepting; calls, password checks and window changes come out of the take_
    // functions once ready_fd() is readable.
    void start();
    // Ends every connection and joins every thread.
    void stop();
    int ready_fd() const { return ready_[0]; }
    std::vector<SshCall> take_calls();
    std::vector<SshPasswordCheck> take_password_checks();
    std::vector<SshResize> take_resizes();
    // What went wrong on the workers that the sysop must hear of (a key list that cannot be
    // read), for the activity log.
    std::vector<std::string> take_notes();
    // The host's answer to a check (Unchecked: no password can be checked now, the caller is
    // told so and let go); one whose worker has given up waiting is dropped.
    enum class Verdict : uint8_t { Refused, Matched, Unchecked };
    void answer_password(uint64_t ticket, Verdict answer);
    const std::string& bound_address() const { return bound_; }

    // For the bridge's message callback, on a worker.
    void window_changed(uint64_t id, int rows);

private:
    void accept_loop();
    // A connection's worker: one step after another, each false when the connection ends there.
    struct Connection;
    void serve(void* session, uint64_t id, uint64_t ticket);
    bool time_left(Connection& c);
    bool key_exchange(Connection& c);
    bool log_in(Connection& c);
    bool open_shell(Connection& c);
    bool hand_over(Connection& c);
    void run_bridge(Connection& c);
    void finish(Connection& c);
    void worker_failed(const std::string& what);
    void rest(std::chrono::milliseconds how_long);
    void reap_workers();
    void wake();
    Verdict check_password(const Peer& peer, const std::string& name, std::string password,
                        std::chrono::steady_clock::time_point deadline);
    bool resize_pending(uint64_t id);
    void key_list_read(const std::string& error);

    Gate* gate_ = nullptr;
    void* bind_ = nullptr;
    int bind_fd_ = -1;
    int ready_[2] = {-1, -1};
    std::string bound_;
    std::string keys_path_;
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
    uint64_t last_ticket_ = 0;
    std::vector<SshPasswordCheck> checks_;
    // Tickets whose worker still waits, each with its worker's own wake-up: an answer wakes the
    // one worker it is for, not every worker at its login, which would all take the lock that
    // the host's loop takes next.
    std::map<uint64_t, std::condition_variable*> awaited_;
    std::map<uint64_t, Verdict> answers_;   // answered, not yet seen by their worker
    std::map<uint64_t, uint16_t> resizes_;  // the latest height per connection, not yet taken
    std::vector<std::string> notes_;
    // A broken key list is told once, not at every key a client offers, until it reads again.
    std::string key_list_error_;
};

}  // namespace sim
