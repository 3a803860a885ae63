// The host's machine: its kernel with the doors' tasks, DOS, the serial ports, and the host
// itself answering the frames that doors send. Nodes, callers and tasks are kept per node and
// per task, so that many sessions share one machine.
//
// A door's interrupt arrives as a message on its link (on_link_readable). Most are answered at
// once. One that must reach the door's memory (a send, a receive, a bulk text, a record request)
// runs as the task's job: an Async operation that suspends while the door answers each read or
// write, and is resumed when the answer comes; the task is busy meanwhile and every other task
// goes on. A service that must wait for something else (a receive on an empty queue, the lock
// while another task holds it, a pause, a yield with nothing to do) parks the task, and settle()
// answers it once it can go on. Nothing here blocks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/link_protocol.h"
#include "wire/registers.h"
#include "sim/machine/activity_log.h"
#include "sim/base/async.h"
#include "sim/machine/caller.h"
#include "sim/machine/door_link.h"
#include "sim/machine/exchange_slots.h"
#include "sim/machine/door_process.h"
#include "sim/machine/door_starter.h"
#include "sim/machine/fault_plan.h"
#include "sim/machine/further_services.h"
#include "sim/machine/fossil_ports.h"
#include "sim/machine/frames.h"
#include "sim/machine/host_frames.h"
#include "sim/machine/host_settings.h"
#include "sim/machine/kernel.h"
#include "sim/machine/kernel_services.h"
#include "sim/machine/machine_clock.h"
#include "sim/machine/node.h"
#include "sim/machine/notices.h"
#include "sim/machine/program_tasks.h"
#include "sim/terminal/screen.h"
#include "sim/machine/shared_region.h"
#include "sim/machine/task_table.h"
#include "sim/base/time_source.h"
#include "sim/machine/user_store.h"
#include "sim/machine/wait_scheduler.h"

namespace sim {

class Machine {
public:
    Machine(HostSettings settings, MachineClock& clock, const TimeSource& time, SharedRegion& region, UserFile& users,
            ActivityLog& log, int node_count);
    ~Machine();

    // A caller comes on at `node`: the port is in use and carrier is up. The caller stays its
    // front's, and must outlive the call (until disconnect_caller).
    Node& connect_caller(int node, Caller& caller, Screen* screen);
    // The caller at `node` has gone and its door has ended: carrier and the port's in-use word
    // drop, the caller is let go, and nothing of the call is left in the node's queues for the
    // next caller's door to find.
    void disconnect_caller(int node);
    // The go-ahead for the door that is to start at `node`. Queue 1 is served per node: a door
    // takes only the go-ahead meant for its own node, however many start at once.
    void queue_go_ahead(int node);
    void queue_terminate_at_attach(int node);

    // The process that starts doors for this machine; none: the machine starts them itself.
    void use_starter(DoorStarter* starter) { starter_ = starter; }
    int starter_fd() const { return starter_ != nullptr ? starter_->fd() : -1; }
    // Starts a door as a new task for `node`; the reason when it cannot be started. How a start
    // is made: `Await` holds the caller until the door has exec'd (the reason then includes an
    // exec that fails); `InBackground`, with a starter, returns once the starter has the request,
    // and an exec that fails ends the task later, told on the node (an exit code of 127).
    enum class StartWait { Await, InBackground };
    std::optional<std::string> start_task(int node, const DoorStart& start, uint16_t& task_number,
                                          StartWait wait = StartWait::Await);
    // What the door starter has said (its socket is readable, or an event was kept while the
    // host waited for another): starts that ran or failed, doors that ended.
    void serve_starter();
    // Whether the starter holds events read while the host waited for a start: served each round
    // without a look at its socket, which poll watches.
    bool starter_events_kept() const { return starter_ != nullptr && starter_->holds_events(); }
    // Waits for every start not yet answered, and for the end of `task` (a starter's child the
    // host has killed): its wait status. For an end without the loop.
    int await_end(Task& task);
    // Takes on a door that is already running (pid -1: no process of its own), with
    // marrick-sim's end of its link; the new task's number, or nothing when the task table is
    // full. Numbers of ended tasks are given out again, lowest first.
    std::optional<uint16_t> add_task(int node, pid_t pid, std::string program, int link_fd, MappedSlot exchange = {});
    Task* task(uint16_t number);
    Node* node(int number);
    // Every node, by number.
    const std::map<int, Node>& nodes() const { return nodes_; }
    std::vector<Task*> live_tasks();
    bool holds_lock(const Task& task) const { return kernel_.lock_holder() == task.number; }
    // The caller at `node` as the node's live record names it.
    std::string caller_name(int node);
    // Told once for each task that ends, before its number is given back.
    void on_task_end(std::function<void(const Task&)> observer) { end_observer_ = std::move(observer); }

    // The task's link is readable (poll said so, or its slot holds a message): an interrupt, or
    // the answer its job waits for.
    void on_link_readable(Task& task);
    // The doors' exchange: whether any door has handed the host a message in its slot; the host
    // about to sleep in poll (true) or awake; the eventfd that wakes it, to poll.
    bool door_message_waiting();
    void set_host_sleeps(bool sleeps);
    int wake_fd() const { return wake_fd_; }
    // Until when the host should spin rather than sleep: a door it answered through its slot a
    // moment ago is likely to come back within microseconds, and a sleep and a wake-up cost tens
    // of them. Nothing when no door is expected back.
    std::optional<std::chrono::steady_clock::time_point> spin_until() const;
    void drain_wake();
    // What each node's doors' links carried, one line per node on standard error (--stats).
    void print_stats() const;
    // The caller's input descriptor is readable.
    void read_caller_input(int node);
    // The task's process has ended (reaped with `status`), or the host ended a task without one.
    void on_task_exit(Task& task, int status);
    // The door did not answer a read or write of its memory in time: its link is shut and its
    // job ends; the caller of this ends the task.
    void abandon_access(Task& task, const std::string& why);

    // Answers every parked task that can go on and lets callers act, until nothing changes.
    void settle();
    // Every held yield is answered at the next settle (a stop, a clock jump).
    void wake_all();
    // Real time until the next timer (a pause or a held yield) is due, if any.
    std::optional<std::chrono::microseconds> next_timer() const;

    // What a caller at `node` does (CallerLine calls these).
    bool type_line(int node, const std::string& line);
    void hang_up(int node);
    void send_terminate(int node);
    void advance_clock(int64_t micros);
    bool door_waits_for_line(int node) const;
    bool door_idles(int node) const;
    bool door_waits_for_caller(int node) const;

    int64_t now() const { return clock_.now_micros(time_.now()); }
    const TimeSource& time() const { return time_; }
    // A door's departure from the contract: on stderr and in the activity log; with --strict
    // the first one stops the machine.
    void fault(int node, const std::string& text);
    // The host's own trouble (a lost line, a file it cannot write): reported the same way, but
    // no fault of the door's.
    void note(int node, const std::string& text);
    // The same for trouble that a caller can repeat at its own pace: written once, then counted
    // (activity_log.h), under `key`.
    void note_repeating(int node, const std::string& key, const std::string& text);
    // What a task's request came to: a fault of its door while the door is there, and the door
    // is ended; once its link is gone (the door died, or the host gave up on it), only a note of
    // what could not be done.
    void door_fault(Task& task, const std::string& text);
    bool strict_fault_seen() const { return strict_fault_seen_; }
    // SIGHUP to a host: the log is opened anew, and its first line says why it begins there.
    void reopen_log() {
        log_.reopen();
        log_.write(now(), 0, "marrick-sim: activity log opened anew (SIGHUP)");
    }

    // The caller's line sends bytes to the node's serial port (--port-input, @port).
    void send_to_port(int node, std::string_view bytes) { further_.send_to_port(node, bytes); }

private:
    void on_started(const StarterEvent& event);
    void on_starter_end(const StarterEvent& event);
    void starter_lost();
    const Task* parked_door(int node) const;
    WaitFacts wait_facts(const Task& task) const;
    void on_interrupt(Task& task, const wire::Header& header);
    void answer(Task& task);
    void run_job(Task& task, Async<void> job);
    void resume_job(Task& task);
    void report_given_up(Task& task);
    // The port's status word in the shared region, after anything its answer depends on changed.
    void publish_port_status(int node);
    void publish_clock();

    // The kernel's queue behind a door's queue number: queue 1 is kept per node.
    uint32_t kernel_queue(const Task& task, uint16_t queue) const;
    bool push(uint32_t queue, Frame frame, bool forced = false);
    void wake_for_queue(uint32_t queue);
    void report(int node, const std::string& text);

    class NodeLine;
    // The machine as the further services see it (further_services.h), as the host's frames do
    // (host_frames.h), and as the kernel's services do (kernel_services.h).
    class FurtherLink;
    class FrameLink;
    class KernelLink;

    HostSettings settings_;
    FaultPlan faults_;
    MachineClock& clock_;
    const TimeSource& time_;
    SharedRegion& region_;
    UserFile& users_;
    ActivityLog& log_;
    int node_count_;
    Kernel kernel_;
    std::map<int, Node> nodes_;
    // Before the tasks, whose links hand their slots back to it as they go.
    ExchangeSlots exchange_slots_;
    TaskTable tasks_;
    std::map<uint16_t, int> request_queues_;  // request queue -> node
    bool strict_fault_seen_ = false;
    std::function<void(const Task&)> end_observer_;
    RepeatedLines repeated_;
    // The codes named as interrupted in this run, so that two doors killed together name each
    // once, with the caller whose door appended it.
    std::set<std::string> interrupted_named_;
    void look_for_interrupted_redemption(const Task& task);
    void take_lock(Task& task);
    std::unique_ptr<FurtherLink> further_link_;
    FurtherServices further_;
    std::unique_ptr<FrameLink> frame_link_;
    HostFrames frames_;
    std::unique_ptr<KernelLink> kernel_link_;
    KernelServices kernel_services_;
    // The host's wake-up for doors that hand it a message while it sleeps in poll.
    int wake_fd_ = -1;
    DoorStarter* starter_ = nullptr;
    // Per node: the counters of the links of its tasks that have ended.
    std::map<int, LinkStats> ended_stats_;
};

}  // namespace sim
