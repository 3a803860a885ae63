// The kernel's services (int 62h) for one task's interrupt.

#include "host/host_contract.h"
#include "sim/machine.h"

namespace sim {

using platform::FarAddress;

// A case that breaks is answered at the bottom. One that returns has either been answered already
// or has set task.wait, which leaves the door inside its interrupt until the machine settles it.
// Doing both would answer one interrupt twice.
void Machine::kernel_service(Task& task) {
    platform::Registers& r = task.regs;
    const uint8_t service = platform::high_byte(r.ax);
    switch (service) {
        case contract::kYield:
            service_yield(task);
            return;
        case contract::kPause:
            r.ax = 0;
            if (r.bx == 0) break;
            // Counted on the machine's clock, unlike the idle wait in service_yield(), which runs
            // on real time.
            task.pause_deadline = now() + ticks_to_micros(r.bx);
            task.wait = Wait::Pause;
            return;
        case contract::kQueueWaiting:
            r.ax = kernel_.waiting(r.dx) ? 1 : 0;
            break;
        case contract::kSend:
            service_send(task);
            break;
        case contract::kReceive:
            if (kernel_.waiting(r.dx)) {
                // Needs a frame in the queue, hence the test above, and gives the answer itself.
                complete_receive(task);
            } else {
                task.wait = Wait::Receive;
            }
            return;
        case contract::kLock:
            r.ax = 0;
            // A holder that asks again is answered at once; parked, it would wait for itself.
            if (kernel_.lock_free() || kernel_.lock_holder() == task.number) {
                kernel_.take_lock(task.number);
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
        case contract::kTaskTable: {
            r.ax = 0;
            uint8_t cell[4];
            contract::store_far(cell, SharedRegion::task_table());
            TaskMemory memory(region_, *task.link);
            const FarAddress at{r.bx, r.es};
            if (!memory.write(at, cell, sizeof cell)) fault(task.node, "the task table cell at " + far_text(at) + " cannot be written");
            break;
        }
        default:
            // An unknown service is still answered, or the door would stay in its interrupt.
            r.ax = 0;
            break;
    }
    answer(task);
}

// The door's send: the frame is read from its memory now, as the kernel copies it.
void Machine::service_send(Task& task) {
    platform::Registers& r = task.regs;
    // Refused before the frame is looked at: with a count of 2, the first two sends get "full" and
    // the third goes on.
    if (task.sends_to_refuse > 0) {
        --task.sends_to_refuse;
        r.ax = contract::kSendQueueFull;
        return;
    }
    const FarAddress at{r.si, r.ds};
    TaskMemory memory(region_, *task.link);
    std::optional<std::vector<uint8_t>> frame = read_exact(memory, at, r.cx);
    if (!frame) {
        fault(task.node, "a frame of " + std::to_string(r.cx) + " bytes at " + far_text(at) + " cannot be read; not sent");
        r.ax = kSendBadFrame;
        return;
    }
    const uint16_t queue = r.dx;
    if (queue == contract::kQueueHost) {
        r.ax = host_queue_frame(task, std::move(*frame));
    } else if (const auto owner = request_queues_.find(queue); owner != request_queues_.end()) {
        r.ax = host_request_frame(task, owner->second, std::move(*frame));
    } else {
        r.ax = push(queue, std::move(*frame)) ? 0 : contract::kSendQueueFull;
    }
}

void Machine::complete_receive(Task& task) {
    platform::Registers& r = task.regs;
    std::optional<Frame> frame = kernel_.take(r.dx);
    // A frame longer than the door's buffer is cut: 80 bytes with CX 64 store 64 and return 64.
    // The count is never above CX, so it fits AX.
    const size_t stored = std::min<size_t>(frame->size(), r.cx);
    const FarAddress at{r.si, r.ds};
    TaskMemory memory(region_, *task.link);
    if (!memory.write(at, frame->data(), stored)) {
        fault(task.node, "a receive buffer of " + std::to_string(stored) + " bytes at " + far_text(at) +
                             " cannot be written; the frame is lost");
        r.ax = 0;
    } else {
        r.ax = static_cast<uint16_t>(stored);
    }
    answer(task);
}

// A yield runs the host's pending work for the task. With nothing pending at all it waits a
// moment (or until something happens), so that a door polling in a loop stays cheap.
void Machine::service_yield(Task& task) {
    task.regs.ax = 0;
    bool worked = false;
    // Tested before each frame, because serving one can show that the door has gone.
    while (!task.host_work.empty() && !task.link->closed()) {
        const Frame frame = std::move(task.host_work.front());
        task.host_work.pop_front();
        run_host_work(task, frame);
        worked = true;
    }
    // A door with a frame to fetch is not held back, and an idle_wait of zero turns the holding
    // off altogether.
    const bool frames_waiting = kernel_.waiting(input_queue_of(task.node)) || kernel_.waiting(contract::kQueueGoAhead);
    if (worked || frames_waiting || settings_.idle_wait.count() == 0) {
        answer(task);
        return;
    }
    task.wait = Wait::Idle;
    task.idle_deadline = RealClock::now() + settings_.idle_wait;
}

}  // namespace sim
