// The machine on the event loop, and the host's watch over its doors. The supervisor registers
// the signal pipe, the doors' wake-up and links and the callers' input with the loop, settles
// the machine each round, and ends the doors that will not end by themselves: the grace after a
// hang-up and after a link closes (longer, once, for a door that holds the kernel lock), the
// connect timeout, the stop's terminate then SIGTERM then SIGKILL, and the budget for a door's
// answer to a read or write of its memory. The state of those watches is its own, per task.
//
// It reads real time from the TimeSource it is given, so the watchdogs run on a test's clock as
// well as on the system's.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "wire/host_contract.h"
#include "sim/base/event_loop.h"
#include "sim/machine/machine.h"
#include "sim/base/signals.h"
#include "sim/base/time_source.h"

namespace sim {

struct SupervisorSettings {
    // A door that has not called the machine this long after its start never will.
    std::chrono::seconds connect_timeout{30};
    // A door that keeps running this long after its caller hung up, or after it closed its link,
    // is ended by the host.
    std::chrono::seconds after_hangup{10};
    std::chrono::seconds after_link_closed{5};
    // At a stop, how long the doors have to end by the host's terminate (the frame a door takes
    // at its next wait, once it has left any locked stretch) before they are signalled; 0: they
    // are signalled at once.
    std::chrono::seconds terminate_grace{0};
    // What a door asked to stop (SIGTERM) gets before it is killed.
    std::chrono::seconds stop_grace{2};
    // A door that still holds the kernel lock when a watchdog would end it is inside a locked
    // stretch (a code being recorded as used): it gets this much more to leave it, once.
    std::chrono::seconds locked_grace{10};
    // A door inside an interrupt answers each read or write of its memory at once; one that has
    // not answered in this long is taken for dead.
    std::chrono::seconds answer_budget{10};
    // SIGHUP: the activity log is closed, and opened anew at its next line (logrotate moved it),
    // rather than the run stopped as when a console's terminal hangs up.
    bool hangup_reopens_log = false;
};

enum class LoopEnd {
    Running,
    AllEnded,     // every door ended by itself (or was ended by a watchdog)
    Stopped,      // a stop signal (Ctrl-C, SIGTERM) ended the run
    StrictFault,  // --strict: a door departed from the contract
    Failed,       // marrick-sim could not go on (poll failed): see failure()
};

class DoorSupervisor {
public:
    DoorSupervisor(EventLoop& loop, Machine& machine, SignalWatch& signals, SupervisorSettings settings,
                   const TimeSource& time);
    ~DoorSupervisor();
    DoorSupervisor(const DoorSupervisor&) = delete;
    DoorSupervisor& operator=(const DoorSupervisor&) = delete;

    // A front that goes on with no door left (a telnet listener): asked every round whether it
    // does, and so told of a stop (`stopping`) while its doors still run.
    void keep_running_while(std::function<bool(bool stopping)> front) { front_ = std::move(front); }

    // One round: settle the machine, run the watchdogs, run the loop for at most `at_most`.
    // Running while any door is left (or the front goes on).
    LoopEnd step(std::optional<std::chrono::microseconds> at_most = std::nullopt);
    // Rounds until every door has ended.
    LoopEnd run();
    // Every door is asked to end, as at Ctrl-C.
    void stop();
    const std::optional<std::string>& failure() const { return failure_; }

private:
    // What the watchdogs know of one task.
    struct Watch {
        const Task* task = nullptr;
        RealClock::time_point started{};  // with `task`: the same task, not one with its number again
        RealClock::time_point kill_deadline{};
        std::optional<RealClock::time_point> link_closed_at;
        // When a watchdog found the door inside a locked stretch and gave it time to leave it.
        std::optional<RealClock::time_point> locked_grace_from;
        EventLoop::Id link = 0;  // its link's registration; 0: none
    };
    Watch& watch_of(Task& task);
    // The loop's registrations made to match the live tasks and the callers.
    void register_links();
    void register_callers();
    void on_link(uint16_t number);
    void on_signals();
    void after_link_read(Task& task);
    std::optional<std::chrono::microseconds> watch_tasks();
    void end_task(Task& task, int signal_number, RealClock::time_point deadline);
    void reap();
    void end_doors_now();
    void serve_slots();
    // `limit`, or later for a door inside a locked stretch at `limit` (locked_grace).
    RealClock::time_point with_locked_grace(Task& task, RealClock::time_point limit, RealClock::time_point now);
    // The stop's first step: every node with a door gets the host's terminate.
    void terminate_doors();

    EventLoop& loop_;
    Machine& machine_;
    SignalWatch& signals_;
    SupervisorSettings settings_;
    const TimeSource& time_;
    std::function<bool(bool)> front_;
    bool stopping_ = false;
    std::optional<RealClock::time_point> stop_at_;  // when the doors were sent terminate
    LoopEnd stop_reason_ = LoopEnd::AllEnded;
    std::optional<std::string> failure_;
    std::map<uint16_t, Watch> watches_;
    // Per node: its caller's input registration (0: none yet).
    std::array<EventLoop::Id, contract::kMaxNodes + 1> caller_inputs_{};
    EventLoop::Id signal_id_ = 0;
    EventLoop::Id starter_id_ = 0;
    EventLoop::Id wake_id_ = 0;
    EventLoop::Id slots_hook_ = 0;
};

}  // namespace sim
