// The host's one gate: every front (telnet, SSH, the browser terminal) asks it at accept, before
// it spends anything on a connection (a TLS or SSH key exchange, a WebSocket upgrade, a login
// dialogue), and tells it when the connection's login succeeds and when the connection ends.
//
// The gate counts connections, not nodes: a node is a seat the host gives a caller once its
// login succeeds. What it bounds:
// - every connection, across fronts, within what the process's descriptors allow once a reserve
//   is kept for doors, files and logins (no caller can take the reserve);
// - logins in progress on each front (its slots), so that silent or stalled connections cost a
//   bounded number of descriptors and threads;
// - logins in progress from one address, across fronts, to a small share of a front's slots, so
//   that a caller from elsewhere always finds a slot free. An IPv6 caller is counted by its /64,
//   which one subscriber usually holds whole.
// It also says when a connection has had its time to log in, counted from the accept, so that
// a connection which never sends a byte is closed by the same deadline as a slow login.
//
// The SSH front asks from its acceptor thread and ends connections on its workers: the gate
// takes its own lock, and nothing it does blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/peer.h"

namespace sim {

// Console: the sysop's console (--console), whose connections are bounded as callers' are.
enum class Front : uint8_t { Telnet, Ssh, Web, Console };
constexpr int kFrontCount = 4;

// The front's word in the activity log: "telnet", "ssh", "web", "console".
std::string_view front_word(Front front);

struct GateLimits {
    // Connections the host holds at once, across fronts; from the descriptor budget.
    int connections = 0;
    // Logins in progress on each front: 64, or eight for each node when that is more.
    int login_slots = 64;
    // Logins in progress from one address, across fronts; at most a quarter of login_slots.
    int address_share = 16;
    // Real seconds from the accept to a successful login; 0: no limit.
    int login_seconds = 60;
};

// Descriptors a caller's connection may cost the host at most: its socket, and for SSH the
// socket pair that carries its bytes to the host's loop.
constexpr int kDescriptorsPerConnection = 3;
// Descriptors kept for the host itself whatever its callers hold: its listeners, the activity
// log, the user and password files, who.txt, the password workers' pipes, with room to spare.
constexpr int kHostReserve = 64;
// Descriptors a running door costs the host (its link, its output, the files the host opens for
// it), with room to spare.
constexpr int kDescriptorsPerDoor = 8;
// A browser fetches the page over up to six connections at once: an address's share of the
// logins in progress is never below that, or the page of a caller who keeps to --per-address
// would not load.
constexpr int kPageConnections = 6;

// The limits for a host of `nodes` nodes whose process may hold `descriptors` descriptors,
// `per_address` (0: no bound of its own) and `login_seconds` as the options give them.
GateLimits gate_limits(int nodes, int per_address, int login_seconds, long descriptors);

// Raises the process's soft limit on open descriptors to its hard limit, and returns the soft
// limit it has then.
long raise_descriptor_limit();

class Gate {
public:
    explicit Gate(GateLimits limits);
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // The answer at accept: a ticket (never 0) the front keeps until the connection ends, or a
    // refusal: the words for the log ("5 logins in progress from 127.0.0.1 already").
    struct Entry {
        uint64_t ticket = 0;
        std::string refusal;
        // Which bound refused it, the same words for every address: refusals of one kind are
        // logged under one key.
        const char* bound = "";
    };
    Entry admit(Front front, const Peer& peer);
    // The connection's login succeeded: it holds no login slot any more, and no deadline.
    void logged_in(uint64_t ticket);
    // The connection ended (a ticket already ended, or 0, is nothing).
    void leave(uint64_t ticket);
    // The connections of `front` whose time to log in ran out by `now`; each is reported once.
    std::vector<uint64_t> overdue(Front front, std::chrono::steady_clock::time_point now);
    // When the next connection of `front` runs out of time to log in.
    std::optional<std::chrono::steady_clock::time_point> next_deadline(Front front);

    // A front's accept found no descriptor: true the first time since its last accept, so that
    // the episode is logged once. `accepted`: an accept succeeded again.
    bool out_of_descriptors(Front front);
    void accepted(Front front);

    // What went on that the host's log should tell (a refusal, a front resting without
    // descriptors), for the host's loop to write as a repeating note under `key` (so a flood of
    // refusals costs a few lines a minute); fronts on other threads leave their lines here.
    struct Note {
        std::string key;
        std::string text;
    };
    void note(std::string key, std::string text);
    std::vector<Note> take_notes();

    const GateLimits& limits() const { return limits_; }
    // Counts, for the who board and the tests' look at the host.
    int connections() const;
    int logging_in(Front front) const;
    // Connections refused at accept since the host started.
    uint64_t refused() const;

private:
    struct Held {
        Front front = Front::Telnet;
        std::string address;  // counted_address
        bool logging_in = true;
        std::chrono::steady_clock::time_point deadline{};
        bool overdue_told = false;
    };

    GateLimits limits_;
    mutable std::mutex mutex_;
    uint64_t last_ticket_ = 0;
    uint64_t refused_ = 0;
    std::map<uint64_t, Held> held_;
    std::map<std::string, int> logging_in_from_;
    int logging_in_[kFrontCount] = {};
    bool resting_[kFrontCount] = {};
    std::vector<Note> notes_;
};

}  // namespace sim
