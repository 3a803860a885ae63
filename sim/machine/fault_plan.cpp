#include "sim/machine/fault_plan.h"

namespace sim {

FaultPlan::PortFault FaultPlan::task_started(uint16_t task) {
    Counts& counts = counts_[task];
    counts = Counts{};
    counts.sends_to_refuse = settings_.queue_full;
    return PortFault{settings_.port_free_at == 1, settings_.carrier_drop_at == 1};
}

// Counted before the frame is acted on: a fault at output N comes just after output N-1, so
// that the door's carrier check before output N finds it.
FaultPlan::PortFault FaultPlan::after_output(uint16_t task) {
    const int outputs = ++counts_[task].outputs;
    return PortFault{settings_.port_free_at > 1 && outputs == settings_.port_free_at - 1,
                     settings_.carrier_drop_at > 1 && outputs == settings_.carrier_drop_at - 1};
}

bool FaultPlan::refuse_send(uint16_t task) {
    Counts& counts = counts_[task];
    const bool at = ++counts.sends == settings_.queue_full_at;
    if (counts.sends_to_refuse > 0) {
        --counts.sends_to_refuse;
        return true;
    }
    return at;
}

FaultPlan::ReceiveFault FaultPlan::on_receive(uint16_t task) {
    const int receives = ++counts_[task].receives;
    if (receives == settings_.receive_busy) return ReceiveFault{true, false};
    return ReceiveFault{false, receives == settings_.terminate_at_receive};
}

}  // namespace sim
