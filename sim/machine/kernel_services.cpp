#include "sim/machine/kernel_services.h"

#include <algorithm>

#include "wire/host_contract.h"
#include "sim/machine/machine_clock.h"
#include "sim/machine/node.h"

namespace sim {

using wire::FarAddress;

void KernelServices::kernel_service(Task& task) {
    wire::Registers& r = task.regs;
    const uint8_t service = wire::high_byte(r.ax);
    switch (service) {
        case contract::kYield:
            service_yield(task);
            return;
        case contract::kPause:
            r.ax = 0;
            if (r.bx == 0) break;
            task.pause_deadline = machine_.now() + ticks_to_micros(r.bx);
            task.wait = Wait::Pause;
            return;
        case contract::kQueueWaiting:
            task.polled_queue = r.dx;
            r.ax = kernel_.waiting(machine_.kernel_queue(task, r.dx)) ? 1 : 0;
            break;
        case contract::kSend:
            machine_.run_job(task, send_job(task));
            return;
        case contract::kReceive:
            if (const FaultPlan::ReceiveFault fault = faults_.on_receive(task.number); fault.busy) {
                r.ax = contract::kReceiveCallAgain;  // injected: the door must simply ask again
                break;
            } else if (fault.terminate) {
                // Where the host always sends it, behind whatever already waits there.
                machine_.send_terminate(task.node);
            }
            if (kernel_.waiting(machine_.kernel_queue(task, r.dx))) {
                machine_.run_job(task, receive_job(task));
            } else {
                task.wait = Wait::Receive;
            }
            return;
        case contract::kLock:
            r.ax = 0;
            if (kernel_.lock_free() || kernel_.lock_holder() == task.number) {
                machine_.take_lock(task);
                break;
            }
            task.wait = Wait::Lock;
            task.wait_order = next_wait_order_++;
            return;
        case contract::kUnlock:
            r.ax = 0;
            kernel_.release_lock(task.number);  // the next in line gets it when the machine settles
            break;
        case contract::kTaskNumber:
            r.ax = task.number;
            break;
        case contract::kTaskTable:
            machine_.run_job(task, task_table_job(task));
            return;
        default:
            if (further_.program_service(task)) return;  // answered there, or its job runs
            r.ax = 0;
            break;
    }
    machine_.answer(task);
}

Async<void> KernelServices::task_table_job(Task& task) {
    wire::Registers& r = task.regs;
    r.ax = 0;
    Bytes cell(4);
    contract::store_far(cell.data(), SharedRegion::task_table());
    TaskMemory memory(region_, *task.link);
    const wire::FarAddress at{r.bx, r.es};
    if (!co_await memory.write(at, std::move(cell))) {
        machine_.door_fault(task, "the task table cell at " + far_text(at) + " cannot be written");
    }
    machine_.answer(task);
}

// The door's send: the frame is read from its memory now, as the kernel copies it.
Async<void> KernelServices::send_job(Task& task) {
    wire::Registers& r = task.regs;
    if (faults_.refuse_send(task.number)) {
        r.ax = contract::kSendQueueFull;
        machine_.answer(task);
        co_return;
    }
    const wire::FarAddress at{r.si, r.ds};
    TaskMemory memory(region_, *task.link);
    std::optional<Bytes> frame = co_await read_exact(memory, at, r.cx);
    if (!frame) {
        machine_.door_fault(task, "a frame of " + std::to_string(r.cx) + " bytes at " + far_text(at) + " cannot be read; not sent");
        r.ax = kSendBadFrame;
    } else if (const uint16_t queue = r.dx; queue == contract::kQueueHost) {
        r.ax = frames_.queue_frame(task, std::move(*frame));
    } else if (const auto owner = request_queues_.find(queue); owner != request_queues_.end()) {
        r.ax = co_await frames_.request_frame(task, owner->second, std::move(*frame));
    } else {
        r.ax = machine_.push(machine_.kernel_queue(task, queue), std::move(*frame)) ? 0 : contract::kSendQueueFull;
    }
    machine_.answer(task);
}

Async<void> KernelServices::receive_job(Task& task) {
    wire::Registers& r = task.regs;
    std::optional<Frame> frame = kernel_.take(machine_.kernel_queue(task, r.dx));
    const size_t stored = std::min<size_t>(frame->size(), r.cx);
    const wire::FarAddress at{r.si, r.ds};
    if (r.dx == contract::kQueueGoAhead) task.took_go_ahead = true;
    TaskMemory memory(region_, *task.link);
    if (!co_await memory.write(at, Bytes(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(stored)))) {
        machine_.door_fault(task, "a receive buffer of " + std::to_string(stored) + " bytes at " + far_text(at) +
                             " cannot be written; the frame is lost");
        r.ax = 0;
    } else {
        r.ax = static_cast<uint16_t>(stored);
    }
    machine_.answer(task);
}

// A yield runs the host's pending work for the task, and otherwise gives the other tasks a turn
// and goes on: a door that yields once between two pieces of work (as after its attach, before
// its first screen) is not kept waiting. Only a door that yields again with nothing done since
// (a door polling for something that has not come) is held, until something for the task
// happens or an idle tick of the machine clock passes, so that it costs next to nothing and
// still sees its time limits run out.
void KernelServices::service_yield(Task& task) {
    task.regs.ax = 0;
    if (!task.host_work.empty()) {
        machine_.run_job(task, host_work_job(task));
        return;
    }
    const bool frames_waiting = kernel_.waiting(input_queue_of(task.node)) ||
                                kernel_.waiting(machine_.kernel_queue(task, contract::kQueueGoAhead));
    const bool polls_again = task.idle_since_yield;
    task.idle_since_yield = true;
    if (frames_waiting || !polls_again || settings_.idle_wait_micros == 0) {
        machine_.answer(task);
        return;
    }
    task.wait = Wait::Idle;
    task.woken = false;
    task.idle_deadline = machine_.now() + settings_.idle_wait_micros;
}

Async<void> KernelServices::host_work_job(Task& task) {
    while (!task.host_work.empty() && !task.link->closed()) {
        Frame frame = std::move(task.host_work.front());
        task.host_work.pop_front();
        if (frame_type(frame) == contract::kFrameBulk) {
            co_await frames_.deliver_bulk(task, std::move(frame));
        } else if (frame_type(frame) == contract::kFrameCompletion) {
            co_await further_.set_completion_word(task, std::move(frame));
        } else {
            co_await frames_.carry_out_new_record_request(task, std::move(frame));
        }
    }
    machine_.answer(task);
}

}  // namespace sim
