// Real time as the machine and its event loop see it. Everything that waits on real time (the
// idle yields, the watchdogs over doors, the budget for a door's answer) reads it here, so that
// tests can run those waits on a clock of their own instead of waiting them out.
#pragma once

#include <chrono>

namespace sim {

using RealClock = std::chrono::steady_clock;

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual RealClock::time_point now() const = 0;
    // Whether now() is the system's monotonic clock, which another process can read too.
    virtual bool system_clock() const { return false; }
};

// The steady clock of the system.
class SteadyTime : public TimeSource {
public:
    RealClock::time_point now() const override { return RealClock::now(); }
    bool system_clock() const override { return true; }
};

// A clock that moves only when told to (tests).
class ManualTime : public TimeSource {
public:
    explicit ManualTime(RealClock::time_point start = RealClock::time_point{} + std::chrono::hours(1))
        : now_(start) {}
    RealClock::time_point now() const override { return now_; }
    void advance(RealClock::duration by) { now_ += by; }

private:
    RealClock::time_point now_;
};

}  // namespace sim
