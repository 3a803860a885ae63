// The host's misbehaviour on purpose, in one place: which of a task's sends, receives and
// outputs meet a fault, and which answers the host leaves out or gets wrong. The machine asks the
// plan at each of those points; the counts it keeps per task are its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace sim {

struct FaultSettings {
    int queue_full = 0;            // each task's first sends answered "full"
    int queue_full_at = 0;         // the task's Nth send is answered "full"; 0: never
    int receive_busy = 0;          // the task's Nth receive is answered "call again"; 0: never
    int terminate_at_receive = 0;  // terminate is sent as the task makes its Nth receive; 0: never
    int port_free_at = 0;          // the port entry's in-use word is cleared before the task's Nth output
    int carrier_drop_at = 0;       // carrier detect clears before the task's Nth output; 0: never
    bool text_answer = true;       // false: the text request is never answered
    bool presence_answer = true;   // false: the presence query comes back as it went
    bool record_completion = true;  // false: a new-host record request's completion word is never set
    bool bad_caller_record = false;  // the go-ahead's user table lies outside the host's memory
    std::set<uint16_t> refused_record_ops;  // answered with result 0
};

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
