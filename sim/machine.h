// The host's machine: its kernel with the doors' tasks, DOS, the serial ports, and the host
// itself answering the frames that doors send. Nodes, callers and tasks are kept per node and
// per task, so that several sessions can share one machine.
//
// A door's interrupt arrives as a message on its link. Most are answered at once; a service
// that must wait (a receive on an empty queue, the lock while another task holds it, a pause,
// a yield with nothing to do) parks the task, and settle() answers it once it can go on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/link_protocol.h"
#include "platform/registers.h"
#include "sim/activity_log.h"
#include "sim/caller.h"
#include "sim/door_link.h"
#include "sim/door_process.h"
#include "sim/frames.h"
#include "sim/kernel.h"
#include "sim/machine_clock.h"
#include "sim/screen.h"
#include "sim/shared_region.h"
#include "sim/user_store.h"

namespace sim {

// What the host answers and how it misbehaves on purpose.
struct HostSettings {
    std::string host_version = "7.05";
    bool version_reply = true;
    std::string text_reply;
    std::string alias_path;
    std::set<uint16_t> refused_record_ops;
    int queue_full = 0;  // each task's first sends answered "full"
    std::chrono::microseconds idle_wait{2000};
};

// A send whose frame cannot be read in the door's memory: neither taken nor "full".
constexpr uint16_t kSendBadFrame = 0xFFFD;
// The most of a bulk text the host reads: far beyond any screen, and a bound for a text that
// has lost its zero.
constexpr size_t kMaxBulkText = 1 << 20;

// Each node's queues: the input queue and the host's request queue.
constexpr uint16_t input_queue_of(int node) { return static_cast<uint16_t>(2 + 2 * node); }
constexpr uint16_t request_queue_of(int node) { return static_cast<uint16_t>(3 + 2 * node); }

enum class Wait { None, Receive, Lock, Pause, Idle };

struct Task {
    uint16_t number = 0;
    int node = 0;
    pid_t pid = -1;
    std::string program;
    std::unique_ptr<DoorLink> link;
    RealClock::time_point started{};
    bool ever_raised = false;
    bool exited = false;
    DoorEnd end;
    // The interrupt the door is inside, waiting for its answer.
    bool in_interrupt = false;
    uint8_t vector = 0;
    platform::Registers regs{};
    Wait wait = Wait::None;
    uint64_t wait_order = 0;  // who asked for the lock first
    int64_t pause_deadline = 0;  // machine microseconds
    RealClock::time_point idle_deadline{};
    // Bulk and new-host record frames, carried out at the task's next yield.
    std::deque<Frame> host_work;
    int sends_to_refuse = 0;
    // The host's watch over a door that does not end by itself (event_loop.cpp).
    bool connect_timed_out = false;
    int kill_signal_sent = 0;
    RealClock::time_point kill_deadline{};
    std::optional<RealClock::time_point> link_closed_at;
    bool given_up_reported = false;
};

struct Node {
    int number = 0;
    bool carrier = false;
    Screen* screen = nullptr;  // the caller's screen
    std::unique_ptr<Caller> caller;
    std::optional<uint16_t> task;  // the door running for this node
    std::optional<RealClock::time_point> hung_up_at;
};

class Machine {
public:
    Machine(HostSettings settings, MachineClock& clock, SharedRegion& region, UserFile& users, ActivityLog& log,
            int node_count);

    // A caller comes on at `node`: the port is in use and carrier is up.
    Node& connect_caller(int node, std::unique_ptr<Caller> caller, Screen* screen);
    // The go-ahead for the door that is to start at `node`.
    void queue_go_ahead(int node);
    void queue_terminate_at_attach(int node);

    // Starts a door as a new task for `node`; the reason when it cannot be started.
    std::optional<std::string> start_task(int node, const DoorStart& start, uint16_t& task_number);
    // Takes on a door that is already running, with marrick-sim's end of its link; the new
    // task's number, or nothing when the task table is full.
    std::optional<uint16_t> add_task(int node, pid_t pid, std::string program, int link_fd);
    Task* task(uint16_t number);
    Node* node(int number);
    std::vector<Task*> live_tasks();

    // One message came in on a task's link (poll said it is readable).
    void on_link_readable(Task& task);
    // The caller's input descriptor is readable.
    void read_caller_input(int node);
    // The task's process has ended (reaped with `status`).
    void on_task_exit(Task& task, int status);

    // Answers every parked task that can go on and lets callers act, until nothing changes.
    void settle();
    // Something happened that a yield with nothing to do waits for.
    void wake() { woken_ = true; }
    // Real time until the next timer (a pause or an idle yield) is due, if any.
    std::optional<std::chrono::microseconds> next_timer() const;

    // What a caller at `node` does (CallerLine calls these).
    bool type_line(int node, const std::string& line);
    void hang_up(int node);
    void send_terminate(int node);
    void advance_clock(int64_t micros);
    bool door_waits_for_line(int node) const;

    int64_t now() const { return clock_.now_micros(); }
    // A fault of a door's request: on stderr and in the activity log.
    void fault(int node, const std::string& text);

private:
    void on_interrupt(Task& task, const wire::Header& header);
    void answer(Task& task);
    void kernel_service(Task& task);
    void service_send(Task& task);
    void complete_receive(Task& task);
    void service_yield(Task& task);

    // The host's side of the frames doors send to its queues; the send's AX.
    uint16_t host_queue_frame(Task& task, Frame frame);
    uint16_t host_request_frame(Task& task, int node, Frame frame);
    void run_host_work(Task& task, const Frame& frame);
    void deliver_bulk(Task& task, const Frame& frame);
    void carry_out_new_record_request(Task& task, const Frame& frame);
    void reply_to_node(int node, Frame frame);
    bool push(uint16_t queue, Frame frame, bool forced = false);
    void show(int node, const std::string& text);

    class NodeLine;

    HostSettings settings_;
    MachineClock& clock_;
    SharedRegion& region_;
    UserFile& users_;
    ActivityLog& log_;
    int node_count_;
    Kernel kernel_;
    std::map<int, Node> nodes_;
    std::map<uint16_t, std::unique_ptr<Task>> tasks_;
    std::map<uint16_t, int> request_queues_;  // request queue -> node
    uint16_t next_task_ = 1;
    uint64_t next_wait_order_ = 0;
    bool woken_ = false;
};

}  // namespace sim
