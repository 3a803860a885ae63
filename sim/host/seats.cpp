/*
 * Gives nodes to callers who have logged in and words the refusals for the rest. A front asks
 * refusal_at_connect first and take once the login has succeeded; both weigh the same map of seats
 * against the machine's nodes, but only take adds to it. The first answer reserves nothing, so
 * take has to check nodes and address again.
 */
#include "sim/host/seats.h"

#include "sim/machine/machine.h"

namespace sim {

// The key leaves out front and peer, though the line names them, so refusals of different callers
// fall into one run.
SeatRefusal Seats::all_busy_refusal(const std::string& front, const std::string& peer) const {
    return SeatRefusal{all_busy_text(), front + ": a call from " + peer + " refused: all nodes are busy",
                       "all nodes are busy"};
}

SeatRefusal Seats::per_address_refusal(const std::string& front, const std::string& peer,
                                       const std::string& address) const {
    return SeatRefusal{per_address_text(),
                       front + ": a call from " + peer + " refused: " + std::to_string(per_address_) + " calls from " +
                           address + " already",
                       ""};
}

std::optional<SeatRefusal> Seats::refusal_at_connect(bool stopping, const std::string& front, const std::string& peer,
                                                     const std::string& address) const {
    if (stopping || lowest_free() == 0) {
        return all_busy_refusal(front, peer);
    }
    // The asking call is not counted yet, hence >=: with a limit of 2 and two calls seated from
    // the address, the third is refused.
    if (per_address_ > 0 && calls_from(address) >= per_address_) {
        return per_address_refusal(front, peer, address);
    }
    return std::nullopt;
}

std::optional<SeatRefusal> Seats::take(int call, const std::string& name, bool stopping, const std::string& front,
                                       const std::string& peer, const std::string& address,
                                       const std::function<bool(int call, const std::string& name)>& holds_name) {
    // The name is checked before the stop and the free nodes, so a caller already on a node hears
    // that reason first.
    for (const auto& [other, seat] : seats_) {
        if (other != call && holds_name(other, name)) {
            const std::string where = " is already on node " + std::to_string(seat.node);
            return SeatRefusal{name + where + ". Goodbye.\r\n", front + ": " + name + where + "; refused", ""};
        }
    }
    if (stopping) return SeatRefusal{shutting_down_text(), "", ""};
    const int node = lowest_free();
    if (node == 0) {
        return all_busy_refusal(front, peer);
    }
    if (per_address_ > 0 && calls_from(address) >= per_address_) {
        return per_address_refusal(front, peer, address);
    }
    seats_[call] = Seat{node, address};
    return std::nullopt;
}

int Seats::node_of(int call) const {
    const auto found = seats_.find(call);
    return found == seats_.end() ? 0 : found->second.node;
}

int Seats::call_on(int node) const {
    for (const auto& [call, seat] : seats_) {
        if (seat.node == node) return call;
    }
    return 0;
}

// A seat and a running door are checked separately because leave frees only the seat. With node 1
// seated and a door still running on node 2, the answer is 3.
int Seats::lowest_free() const {
    for (int n = 1; n <= nodes_; ++n) {
        const Node* node = machine_.node(n);
        if (call_on(n) == 0 && node != nullptr && !node->task) return n;
    }
    return 0;
}

int Seats::calls_from(const std::string& address) const {
    int calls = 0;
    for (const auto& [call, seat] : seats_) calls += seat.address == address ? 1 : 0;
    return calls;
}

std::string Seats::all_busy_text() const {
    return "\r\nAll " + std::to_string(nodes_) + " nodes are busy. Please call again later.\r\n";
}

std::string Seats::per_address_text() const {
    return "\r\nThere are " + std::to_string(per_address_) +
           " calls from your address already. Please call again later.\r\n";
}

}  // namespace sim
