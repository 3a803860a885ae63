// The door starter: a small process forked by marrick-sim before any caller's socket or any
// thread exists, which starts doors on the host's request so that the host's loop never waits
// for a door's exec. The two speak over a SOCK_SEQPACKET socket pair:
//
//   host -> starter   Start (a request number, the exec request; the door's descriptors by
//                     SCM_RIGHTS), Release (a door's pid, once the host signals it no more)
//   starter -> host   Started (the request number, the pid, the exec's errno or 0),
//                     Ended (a door's pid and wait status)
//
// The doors are the starter's children, so it is the starter that sees them end: it looks with
// WNOWAIT and tells the host, and reaps a door only at the host's Release. Until then the door's
// pid (and its process group's) is held by the zombie and names no other process, so the host's
// signals reach only its own doors, as when they were its children. The door supervisor still
// owns the doors: their watchdogs, their signals, their ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "sim/machine/door_process.h"

namespace sim {

struct StarterEvent {
    enum class Kind : uint8_t { Started = 1, Ended = 2 };
    Kind kind = Kind::Started;
    uint64_t request = 0;  // Started
    pid_t pid = -1;        // Started: -1 when no process could be made (errno in `failure`)
    int failure = 0;       // Started: the errno of the fork or of the exec; 0 when the door runs
    int status = 0;        // Ended: the wait status
};

class DoorStarter {
public:
    DoorStarter() = default;
    ~DoorStarter();
    DoorStarter(const DoorStarter&) = delete;
    DoorStarter& operator=(const DoorStarter&) = delete;

    // Forks the starter; the reason when it cannot be.
    std::optional<std::string> open();
    // The host's end, readable when an event has come; -1 once the starter is gone.
    int fd() const { return fd_; }
    bool lost() const { return fd_ < 0; }
    pid_t pid() const { return pid_; }

    // Hands the starter a door to start; the request's number, or the reason it could not be
    // sent. The door's descriptors travel with it and may be closed by the caller afterwards.
    std::optional<std::string> request(const PreparedDoor& prepared, uint64_t& number);
    // The door of `pid` is signalled no more: the starter may reap it.
    void release(pid_t pid);

    // The next event, waiting for none: those read while waiting for another first, then the
    // socket's. False when there is none (or the starter is gone).
    bool take(StarterEvent& event);
    // Whether events read while waiting for another are kept for take: the socket has nothing
    // more to say of them, so poll will not.
    bool holds_events() const { return !kept_.empty(); }
    // Waits for the Started of `number` (the events read meanwhile are kept for take); false
    // when the starter is gone.
    bool wait_started(uint64_t number, StarterEvent& event);
    // Waits for the Ended of `pid`, as wait_started does.
    bool wait_ended(pid_t pid, StarterEvent& event);

private:
    bool read_event(StarterEvent& event, bool wait);
    void lose();

    int fd_ = -1;
    pid_t pid_ = -1;
    uint64_t last_request_ = 0;
    std::deque<StarterEvent> kept_;
};

}  // namespace sim
