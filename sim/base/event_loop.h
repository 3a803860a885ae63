// The one event loop: descriptors, each with the events it waits for and what to do when poll
// finds them, and timers. It knows nothing of what it serves: the machine's doors, the callers'
// input and screens, a telnet listener each register here (door_supervisor.h drives the machine
// on it). Nothing it serves may block it.
//
// A round: the hooks before poll (each may change masks and timers), poll for no longer than
// the soonest timer, the ready descriptors (in the order of their slots: a new one takes the
// first free slot), the timers that are due, then the hooks after poll. A registration removed during a round is not served again
// in it, even when its slot is given to a new one.
//
// The loop reads real time from the TimeSource it is given, so its timers run on a test's clock
// as well as on the system's.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/base/time_source.h"

namespace sim {

class EventLoop {
public:
    // Names one registration; never given out twice.
    using Id = uint64_t;
    using OnReady = std::function<void(short revents)>;

    explicit EventLoop(const TimeSource& time);

    // `fd` watched for `mask` (poll's events); fd < 0 or mask 0: not watched until changed.
    Id add_descriptor(int fd, short mask, OnReady on_ready);
    void set_descriptor(Id id, int fd, short mask);
    void set_mask(Id id, short mask);
    void remove_descriptor(Id id);

    // A timer is unset until set; it fires once at `when`, and is unset again before it runs.
    Id add_timer(std::function<void()> on_due);
    void set_timer(Id id, std::optional<RealClock::time_point> when);
    void remove_timer(Id id);

    Id before_poll(std::function<void()> hook);
    Id after_poll(std::function<void()> hook);
    // Run after the hooks before poll, only when poll is to wait (no timeout of 0), before the
    // descriptors are gathered: what may be put off while the loop is busy is done before it
    // sleeps.
    Id before_sleep(std::function<void()> hook);
    void remove_hook(Id id);
    // Told `true` just before poll would wait, and `false` after it; answering false to `true`
    // keeps poll from waiting (something came in the meantime). One at most.
    void on_sleep(std::function<bool(bool sleeping)> hook) { sleep_hook_ = std::move(hook); }

    // One round, waiting for at most `at_most` (and the soonest timer). False when poll failed:
    // see failure(). An interrupted poll is a round with nothing ready.
    bool step(std::optional<std::chrono::microseconds> at_most = std::nullopt);
    const std::optional<std::string>& failure() const { return failure_; }

    size_t descriptor_count() const;

private:
    struct Descriptor {
        Id id = 0;  // 0: the slot is free
        int fd = -1;
        short mask = 0;
        OnReady on_ready;
    };
    struct Timer {
        Id id = 0;
        std::optional<RealClock::time_point> when;
        std::function<void()> on_due;
    };
    enum class When : uint8_t { BeforePoll, BeforeSleep, AfterPoll };
    struct Hook {
        Id id = 0;
        When when = When::BeforePoll;
        std::function<void()> run;
    };
    Descriptor* descriptor(Id id);
    Timer* timer(Id id);
    void run_hooks(When when);

    const TimeSource& time_;
    Id last_id_ = 0;
    std::vector<Descriptor> descriptors_;
    std::vector<Timer> timers_;
    std::vector<Hook> hooks_;
    std::function<bool(bool)> sleep_hook_;
    std::optional<std::string> failure_;
    std::vector<pollfd> fds_;
    std::vector<std::pair<size_t, Id>> polled_;  // per pollfd: the slot and who held it
};

}  // namespace sim
