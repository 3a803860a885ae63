/*
 * Judges tasks one at a time from the values handed in and changes nothing, so the machine can ask
 * again after any event and act on the answer itself.
 */
#include "sim/machine/wait_scheduler.h"

namespace sim {

namespace {

// The verdict and the timer share this test, so a task whose job is still in progress neither goes
// on nor sets a timer, even past its deadline.
bool parked(const Task& task) { return !task.exited && task.in_interrupt && !task.job.valid(); }

}  // namespace

WaitOutcome wait_outcome(const Task& task, int64_t machine_now, const WaitFacts& facts) {
    if (!parked(task)) return WaitOutcome::Holds;
    switch (task.wait) {
        case Wait::Receive:
            return facts.frame_waiting ? WaitOutcome::Receive : WaitOutcome::Holds;
        case Wait::Pause:
            return machine_now >= task.pause_deadline ? WaitOutcome::Answer : WaitOutcome::Holds;
        case Wait::Idle:
            return task.woken || machine_now >= task.idle_deadline ? WaitOutcome::Answer : WaitOutcome::Holds;
        case Wait::PortInput:
            return facts.port_ready ? WaitOutcome::Serial : WaitOutcome::Holds;
        case Wait::Lock:
            return WaitOutcome::WantsLock;
        case Wait::None:
            break;
    }
    return WaitOutcome::Holds;
}

const Task* first_for_lock(const Task* current, const Task& candidate) {
    // Strictly less, so a tie keeps the task found first: of wait orders 7, 4, 4 the first 4 wins.
    return current == nullptr || candidate.wait_order < current->wait_order ? &candidate : current;
}

std::optional<std::chrono::microseconds> wait_timer(const Task& task, const MachineClock& clock,
                                                    RealClock::time_point real_now) {
    if (!parked(task)) return std::nullopt;
    if (task.wait == Wait::Pause) return clock.real_until(task.pause_deadline, real_now);
    if (task.wait == Wait::Idle) {
        // A woken yield gives zero, since its deadline may still be far off.
        return task.woken ? std::chrono::microseconds(0) : clock.real_until(task.idle_deadline, real_now);
    }
    return std::nullopt;
}

}  // namespace sim
