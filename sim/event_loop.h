// The one event loop: poll over every door's link, every caller's input, the screens' output,
// the signal pipe and the timers, until every door has ended. Nothing it serves may block it:
// a door inside an interrupt is a state of its task (machine.h), a screen whose reader is slow
// keeps its bytes until poll says it can take them (output_sink.h).
//
// The loop reads real time from the TimeSource it is given, so its watchdogs (the grace after
// a hang-up and after a link closes, SIGTERM then SIGKILL, the budget for a door's answer to a
// read or write of its memory) run on a test's clock as well as on the system's.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/output_sink.h"
#include "sim/signals.h"
#include "sim/time_source.h"

namespace sim {

struct LoopSettings {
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
};

enum class LoopEnd {
    Running,
    AllEnded,     // every door ended by itself (or was ended by a watchdog)
    Stopped,      // a stop signal (Ctrl-C, SIGTERM) ended the run
    StrictFault,  // --strict: a door departed from the contract
    Failed,       // marrick-sim could not go on (poll failed): see failure()
};

// Something besides the machine that the loop serves: a telnet host's listener, its password
// worker and its callers' output. It gives the descriptors it wants watched each round and is
// served after every poll, ready or not, so that its timers run too.
class LoopGuest {
public:
    virtual ~LoopGuest() = default;
    // Whether the loop goes on when no door is left; `stopping`: a stop signal has come.
    virtual bool keeps_running(bool stopping) = 0;
    // Real time until it next needs serving without a descriptor being ready, if ever.
    virtual std::optional<std::chrono::microseconds> next_timer() = 0;
    virtual void watch(std::vector<struct pollfd>& fds) = 0;
    // The descriptors it appended, with what poll found.
    virtual void serve(const struct pollfd* fds, size_t count) = 0;
};

class EventLoop {
public:
    EventLoop(Machine& machine, SignalWatch& signals, LoopSettings settings, const TimeSource& time);

    // A screen's output to flush whenever its descriptor can take more.
    void add_output(OutputSink& sink) { outputs_.push_back(&sink); }
    // At most one; not owned.
    void set_guest(LoopGuest* guest) { guest_ = guest; }

    // One round: settle the machine, run the watchdogs, wait in poll for at most `at_most` (and
    // no longer than the next timer), and serve what is ready. Running while any door is left.
    LoopEnd step(std::optional<std::chrono::microseconds> at_most = std::nullopt);
    // Rounds until every door has ended.
    LoopEnd run();
    // Every door is asked to end, as at Ctrl-C.
    void stop();
    const std::string& failure() const { return failure_; }

private:
    std::optional<std::chrono::microseconds> watch_tasks();
    void end_task(Task& task, int signal_number, RealClock::time_point deadline);
    void reap();
    void end_doors_now();
    void serve_slots();
    // `limit`, or later for a door inside a locked stretch at `limit` (LoopSettings::locked_grace).
    RealClock::time_point with_locked_grace(Task& task, RealClock::time_point limit, RealClock::time_point now);
    // The stop's first step: every node with a door gets the host's terminate.
    void terminate_doors();

    Machine& machine_;
    SignalWatch& signals_;
    LoopSettings settings_;
    const TimeSource& time_;
    std::vector<OutputSink*> outputs_;
    LoopGuest* guest_ = nullptr;
    bool stopping_ = false;
    std::optional<RealClock::time_point> stop_at_;  // when the doors were sent terminate
    LoopEnd stop_reason_ = LoopEnd::AllEnded;
    std::string failure_;
    std::vector<pollfd> fds_;
    std::vector<Task*> polled_tasks_;
    std::vector<int> polled_nodes_;
    std::vector<OutputSink*> polled_outputs_;
};

}  // namespace sim
