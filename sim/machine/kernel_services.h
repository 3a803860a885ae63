// The kernel's services (int 62h) for one task's interrupt: yields and pauses, the queues, the
// lock, the task table; the program services go on to the further services, and a frame sent to
// the host to the host's frames.
#pragma once

#include <cstdint>
#include <map>

#include "sim/base/async.h"
#include "sim/machine/fault_plan.h"
#include "sim/machine/frames.h"
#include "sim/machine/further_services.h"
#include "sim/machine/host_frames.h"
#include "sim/machine/host_settings.h"
#include "sim/machine/kernel.h"
#include "sim/machine/shared_region.h"
#include "sim/machine/task.h"

namespace sim {

// A send whose frame cannot be read in the door's memory: neither taken nor "full".
constexpr uint16_t kSendBadFrame = 0xFFFD;

// What the kernel's services ask of the machine: to answer a task or run its job, and the
// machine's own bookkeeping around the kernel's queues and lock.
class KernelHost {
public:
    virtual ~KernelHost() = default;

    virtual int64_t now() const = 0;
    virtual void answer(Task& task) = 0;
    virtual void run_job(Task& task, Async<void> job) = 0;
    virtual void door_fault(Task& task, const std::string& text) = 0;
    virtual void send_terminate(int node) = 0;
    virtual void take_lock(Task& task) = 0;
    // A frame onto a kernel queue, waking a door that polls for it; false when the queue is full.
    virtual bool push(uint32_t queue, Frame frame) = 0;
    // The kernel's queue behind a door's queue number: queue 1 is kept per node.
    virtual uint32_t kernel_queue(const Task& task, uint16_t queue) const = 0;
};

class KernelServices {
public:
    KernelServices(KernelHost& machine, const HostSettings& settings, Kernel& kernel, FaultPlan& faults,
                   SharedRegion& region, const std::map<uint16_t, int>& request_queues, FurtherServices& further,
                   HostFrames& frames)
        : machine_(machine),
          settings_(settings),
          kernel_(kernel),
          faults_(faults),
          region_(region),
          request_queues_(request_queues),
          further_(further),
          frames_(frames) {}

    void kernel_service(Task& task);
    // A receive on a queue that holds a frame; a parked receive runs it once one comes.
    Async<void> receive_job(Task& task);

private:
    void service_yield(Task& task);
    Async<void> send_job(Task& task);
    Async<void> task_table_job(Task& task);
    Async<void> host_work_job(Task& task);

    KernelHost& machine_;
    const HostSettings& settings_;
    Kernel& kernel_;
    FaultPlan& faults_;
    SharedRegion& region_;
    const std::map<uint16_t, int>& request_queues_;  // request queue -> node
    FurtherServices& further_;
    HostFrames& frames_;
    uint64_t next_wait_order_ = 0;
};

}  // namespace sim
