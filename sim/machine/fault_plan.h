// The machine's misbehaviour on purpose, in one place: which of a task's sends, receives and
// outputs meet a fault, and which answers the host leaves out or gets wrong (FaultSettings,
// host_settings.h). The machine asks the
// plan at each of those points; the counts it keeps per task are its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "sim/machine/host_settings.h"

namespace sim {

class FaultPlan {
public:
    explicit FaultPlan(FaultSettings settings = {}) : settings_(std::move(settings)) {}

    // What happens to the port of a node as a task starts there (before its first output), or
    // just after one of its outputs (so that the door's check before the next finds it).
    struct PortFault {
        bool free_port = false;
        bool drop_carrier = false;
    };
    PortFault task_started(uint16_t task);
    PortFault after_output(uint16_t task);

    // The task's next send: true when it is answered "full".
    bool refuse_send(uint16_t task);
    struct ReceiveFault {
        bool busy = false;       // answered "call again"
        bool terminate = false;  // the host's terminate is sent first
    };
    ReceiveFault on_receive(uint16_t task);
    void task_ended(uint16_t task) { counts_.erase(task); }

    bool answers_text() const { return settings_.text_answer; }
    bool answers_presence() const { return settings_.presence_answer; }
    bool completes_records() const { return settings_.record_completion; }
    bool bad_caller_record() const { return settings_.bad_caller_record; }
    const std::set<uint16_t>& refused_record_ops() const { return settings_.refused_record_ops; }

private:
    struct Counts {
        int sends = 0;  // every send, those answered "full" too
        int sends_to_refuse = 0;
        int receives = 0;
        int outputs = 0;  // text and bulk frames
    };
    FaultSettings settings_;
    std::map<uint16_t, Counts> counts_;
};

}  // namespace sim
