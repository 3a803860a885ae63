// A node is a seat for a logged-in caller: taken when its login succeeds, and free again once
// the call has ended and its door with it. Connections still logging in hold none (the gate
// bounds those). The seats, and the refusals a call meets for want of one, are the host's,
// whichever front the caller came by.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sim {

class Machine;

struct Seat {
    int node = 0;
    std::string address;  // as the host counts callers (an IPv6 caller by its /64)
};

// What a refused call is told, and the host's line about it. A line with a key is written once
// for a run of them (Machine::note_repeating), so a flood of calls cannot flood the log.
struct SeatRefusal {
    std::string text;         // to the caller, then the connection ends
    std::string line;         // for the activity log on node 0; empty: none
    std::string repeating_key;
};

class Seats {
public:
    // `per_address` 0: no bound on the seats one address holds.
    Seats(Machine& machine, int nodes, int per_address) : machine_(machine), nodes_(nodes), per_address_(per_address) {}

    // A new connection is refused at once when it could not be seated anyway: every node held by
    // a logged-in caller (or a door still running there), or its address holding its share.
    std::optional<SeatRefusal> refusal_at_connect(bool stopping, const std::string& front, const std::string& peer,
                                                  const std::string& address) const;

    // The login of `call` for `name` succeeded: it takes the lowest free node, or is told why
    // not. `holds_name(other, name)`: whether that seated call holds the name (its caller is at its
    // door as that user), as a name is on one node at a time.
    std::optional<SeatRefusal> take(int call, const std::string& name, bool stopping, const std::string& front,
                                    const std::string& peer, const std::string& address,
                                    const std::function<bool(int call, const std::string& name)>& holds_name);

    // The call has ended (seated or not).
    void leave(int call) { seats_.erase(call); }

    // The call's node; 0 before its seat.
    int node_of(int call) const;
    // The call seated on `node`; 0: none.
    int call_on(int node) const;
    const std::map<int, Seat>& all() const { return seats_; }

    // The lowest node no caller sits on and no door runs on; 0: none.
    int lowest_free() const;
    // Seated callers from `address` (as counted).
    int calls_from(const std::string& address) const;

    std::string all_busy_text() const;
    std::string per_address_text() const;
    // To every caller at a stop, and to a call that would be seated during one.
    static std::string shutting_down_text() { return "\r\nThe host is shutting down. Goodbye.\r\n"; }

private:
    SeatRefusal all_busy_refusal(const std::string& front, const std::string& peer) const;
    SeatRefusal per_address_refusal(const std::string& front, const std::string& peer, const std::string& address) const;

    Machine& machine_;
    int nodes_;
    int per_address_;
    std::map<int, Seat> seats_;  // by the host's number for the call
};

}  // namespace sim
