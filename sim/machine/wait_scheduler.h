// The scheduler of parked tasks: which of them can go on now, who gets the lock first, and
// when the soonest timer (a pause, a held yield) is due. It decides; the machine acts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sim/machine/machine_clock.h"
#include "sim/machine/task.h"
#include "sim/base/time_source.h"

namespace sim {

// What a wait depends on besides the task and the clock, found by the machine for the task's
// wait only.
struct WaitFacts {
    // The queue the task's receive names holds a frame.
    bool frame_waiting = false;
    // The port the task reads (DX) has input, or its caller is gone: the serial call goes on.
    bool port_ready = false;
};

enum class WaitOutcome {
    Holds,      // nothing yet
    Answer,     // the pause is over, the held yield ends
    Receive,    // the receive takes its frame
    Serial,     // the serial call is made again
    WantsLock,  // it waits for the lock: first_for_lock() says who gets it
};

// A task inside an interrupt, with no job of the host's in progress; anything else holds.
WaitOutcome wait_outcome(const Task& task, int64_t machine_now, const WaitFacts& facts);

// Among the tasks that want the lock, the one that asked first; `current` is the best so far.
const Task* first_for_lock(const Task* current, const Task& candidate);

// Real time until the task's timer is due, if its wait has one (a woken yield: now).
std::optional<std::chrono::microseconds> wait_timer(const Task& task, const MachineClock& clock,
                                                    RealClock::time_point real_now);

}  // namespace sim
