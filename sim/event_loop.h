// The one event loop: poll over the doors' links, the callers' input, the signals and the
// timers, until every door has ended.
#pragma once

#include <chrono>

#include "sim/machine.h"
#include "sim/signals.h"

namespace sim {

struct LoopSettings {
    // A door that has not called the machine this long after its start never will.
    std::chrono::seconds connect_timeout{30};
    // A door that keeps running this long after its caller hung up, or after it closed its link,
    // is ended by the host.
    std::chrono::seconds after_hangup{10};
    std::chrono::seconds after_link_closed{5};
    // What a door asked to stop (SIGTERM) gets before it is killed.
    std::chrono::seconds stop_grace{2};
};

// Runs until no task is left. True when a stop signal (Ctrl-C, SIGTERM) ended the run.
bool run_event_loop(Machine& machine, SignalWatch& signals, const LoopSettings& settings);

}  // namespace sim
