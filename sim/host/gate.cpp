#include "sim/host/gate.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>


namespace sim {

namespace {

// Lines left for the host's loop that it has not written yet: the loop takes them each round,
// so more than this is a flood between two rounds, and the rest are dropped.
constexpr size_t kMaxNotes = 64;

int index_of(Front front) { return static_cast<int>(front); }

}  // namespace

std::string_view front_word(Front front) {
    switch (front) {
        case Front::Ssh:
            return "ssh";
        case Front::Web:
            return "web";
        case Front::Console:
            return "console";
        case Front::Telnet:
            break;
    }
    return "telnet";
}

GateLimits gate_limits(int nodes, int per_address, int login_seconds, long descriptors) {
    GateLimits limits;
    const long for_callers = descriptors - kHostReserve - static_cast<long>(nodes) * kDescriptorsPerDoor;
    limits.connections = static_cast<int>(std::clamp<long>(for_callers / kDescriptorsPerConnection, 1, 1 << 20));
    // A front's slots: room for every node's caller to log in at once eight times over, so that
    // an address's quarter still logs in a whole host of its own twice over (as a sysop who
    // turned the bound per address off may mean; a caller's last connection may linger a moment
    // while its next one comes), and never fewer than 64; every front's together fit in what is
    // left of the budget once each node has its caller.
    const int spare = std::max(1, (limits.connections - nodes) / kFrontCount);
    limits.login_slots = std::clamp(std::max(64, 8 * nodes), 1, spare);
    const int quarter = std::max(1, limits.login_slots / 4);
    limits.address_share = per_address > 0 ? std::min(quarter, std::max(per_address, kPageConnections)) : quarter;
    limits.login_seconds = login_seconds;
    return limits;
}

long raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // poll() takes any number of descriptors, but a limit past what an int counts is no limit.
    return limit.rlim_cur == RLIM_INFINITY ? (1L << 20) : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1L << 20));
}

Gate::Gate(GateLimits limits) : limits_(limits) {}

Gate::Entry Gate::admit(Front front, const Peer& peer) {
    const std::string address = peer.counted();
    std::lock_guard<std::mutex> lock(mutex_);
    Entry entry;
    if (static_cast<int>(held_.size()) >= limits_.connections) {
        entry.refusal = std::to_string(limits_.connections) + " connections held already";
        entry.bound = "connections in all";
        ++refused_;
        return entry;
    }
    if (logging_in_[index_of(front)] >= limits_.login_slots) {
        entry.refusal = std::to_string(limits_.login_slots) + " logins in progress already";
        entry.bound = "logins in progress";
        ++refused_;
        return entry;
    }
    const auto from = logging_in_from_.find(address);
    if (from != logging_in_from_.end() && from->second >= limits_.address_share) {
        entry.refusal = std::to_string(limits_.address_share) + " logins in progress from " + address + " already";
        entry.bound = "logins in progress from one address";
        ++refused_;
        return entry;
    }
    Held held;
    held.front = front;
    held.address = address;
    held.deadline = limits_.login_seconds > 0
                        ? std::chrono::steady_clock::now() + std::chrono::seconds(limits_.login_seconds)
                        : std::chrono::steady_clock::time_point::max();
    entry.ticket = ++last_ticket_;
    held_[entry.ticket] = std::move(held);
    ++logging_in_from_[address];
    ++logging_in_[index_of(front)];
    return entry;
}

void Gate::logged_in(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = held_.find(ticket);
    if (found == held_.end() || !found->second.logging_in) return;
    Held& held = found->second;
    held.logging_in = false;
    --logging_in_[index_of(held.front)];
    const auto from = logging_in_from_.find(held.address);
    if (from != logging_in_from_.end() && --from->second <= 0) logging_in_from_.erase(from);
}

void Gate::leave(uint64_t ticket) {
    logged_in(ticket);
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(ticket);
}

std::vector<uint64_t> Gate::overdue(Front front, std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint64_t> due;
    for (auto& [ticket, held] : held_) {
        if (held.front != front || !held.logging_in || held.overdue_told || now < held.deadline) continue;
        held.overdue_told = true;
        due.push_back(ticket);
    }
    return due;
}

std::optional<std::chrono::steady_clock::time_point> Gate::next_deadline(Front front) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> soonest;
    for (const auto& [ticket, held] : held_) {
        if (held.front != front || !held.logging_in || held.overdue_told) continue;
        if (held.deadline == std::chrono::steady_clock::time_point::max()) continue;
        if (!soonest || held.deadline < *soonest) soonest = held.deadline;
    }
    return soonest;
}

bool Gate::out_of_descriptors(Front front) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool first = !resting_[index_of(front)];
    resting_[index_of(front)] = true;
    return first;
}

void Gate::accepted(Front front) {
    std::lock_guard<std::mutex> lock(mutex_);
    resting_[index_of(front)] = false;
}

void Gate::note(std::string key, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (notes_.size() < kMaxNotes) notes_.push_back(Note{std::move(key), std::move(text)});
}

std::vector<Gate::Note> Gate::take_notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Note> notes;
    notes.swap(notes_);
    return notes;
}

uint64_t Gate::refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

int Gate::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(held_.size());
}

int Gate::logging_in(Front front) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logging_in_[index_of(front)];
}

}  // namespace sim
