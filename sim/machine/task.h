// A task of the host's kernel: one door (or a program a door started) with its link, where it
// waits, and the host's operation in progress on its memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "wire/registers.h"
#include "sim/base/async.h"
#include "sim/machine/door_link.h"
#include "sim/machine/door_process.h"
#include "sim/machine/frames.h"
#include "sim/base/time_source.h"

#include "sim/machine/interrupted_redemptions.h"

namespace sim {

enum class Wait { None, Receive, Lock, Pause, Idle, PortInput };

struct Task {
    uint16_t number = 0;
    int node = 0;
    pid_t pid = -1;  // -1: a task without a process of its own (never signalled, never waited for)
    // Started by the door starter, whose child it is: its end comes from the starter, not from
    // waitpid. While `start_request` is not 0 the starter has not yet said whether it runs (its
    // pid is -1 until then): its link is not read, and a signal for it waits for the pid.
    bool starter_child = false;
    uint64_t start_request = 0;
    bool start_failed = false;  // the starter could not exec it: it ended with 127, never having run
    std::string program;
    std::unique_ptr<DoorLink> link;
    RealClock::time_point started{};
    bool ever_raised = false;
    bool exited = false;
    DoorEnd end;
    // The interrupt the door is inside, waiting for its answer.
    bool in_interrupt = false;
    uint8_t vector = 0;
    wire::Registers regs{};
    Wait wait = Wait::None;
    uint64_t wait_order = 0;     // who asked for the lock first
    int64_t pause_deadline = 0;  // machine microseconds
    int64_t idle_deadline = 0;   // machine microseconds
    bool woken = false;          // something for the task happened while its yield was held
    // Its last yield found nothing to do and the door has had no work of the host's since (no
    // job on its memory): a door polling for something that has not come. Its next such yield
    // is held.
    bool idle_since_yield = false;
    uint16_t polled_queue = 0;   // the last queue it asked about (service 10): a frame there wakes it
    // The host's operation in progress on the door's memory; the task is busy while it runs.
    Async<void> job;
    // Bulk and new-host record frames, carried out at the task's next yield.
    std::deque<Frame> host_work;
    // How the host ended it, if it did: the last signal sent (0: none), and whether for never
    // calling the machine. The watches that lead there are the supervisor's (door_supervisor.h).
    bool connect_timed_out = false;
    int kill_signal_sent = 0;
    bool given_up_reported = false;
    // A program that a door started (services 15 and 22): the door's task. It ends with its door.
    std::optional<uint16_t> started_by;
    // Started by service 15, so its door left it a go-ahead on queue 1; and whether it has
    // received from queue 1 since.
    bool given_go_ahead = false;
    bool took_go_ahead = false;
    // How far tollex.dup and tollex.log reached at its start, then at each take of the kernel
    // lock: a door killed later appended no more than what lies past it.
    RecordsMark records;
};

}  // namespace sim
