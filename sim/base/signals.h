// The signals marrick-sim acts on, turned into bytes on a pipe that the event loop polls:
// a child that ended, a request to stop (Ctrl-C, Ctrl-\, SIGTERM) and SIGHUP, which is the
// terminal hanging up for a console and a sysop's "open the log anew" for a host run as a service.
#pragma once

#include <optional>
#include <string>

namespace sim {

class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    // Why the watch could not be set up (its pipe), if it could not: the machine cannot run.
    const std::optional<std::string>& failure() const { return failure_; }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int fd() const;
    struct Seen {
        bool child = false;
        bool stop = false;
        bool hangup = false;
    };
    // What arrived since the last call.
    Seen drain();

private:
    std::optional<std::string> failure_;
};

}  // namespace sim
