// A node of the host: its port's carrier, its caller and the door that runs for it.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/base/time_source.h"
#include "sim/machine/caller.h"
#include "sim/terminal/screen.h"

namespace sim {

// Each node's queues: the input queue and the host's request queue.
constexpr uint16_t input_queue_of(int node) { return static_cast<uint16_t>(2 + 2 * node); }
constexpr uint16_t request_queue_of(int node) { return static_cast<uint16_t>(3 + 2 * node); }

struct Node {
    int number = 0;
    bool carrier = false;
    Screen* screen = nullptr;  // the caller's screen
    Caller* caller = nullptr;  // borrowed from its front, which ends the call with disconnect_caller
    std::optional<uint16_t> task;  // the door running for this node
    std::optional<RealClock::time_point> hung_up_at;
};

}  // namespace sim
