#include "sim/machine/machine.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "wire/host_contract.h"
#include "wire/interrupts.h"
#include "sim/machine/dos_services.h"
#include "sim/machine/fossil_ports.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/redemption_records.h"

namespace sim {

namespace {

// Each node's go-ahead queue, beyond every queue number a door can name.
constexpr uint32_t kAttachQueueBase = 0x10000;

}  // namespace

class Machine::NodeLine : public CallerLine {
public:
    NodeLine(Machine& machine, int node) : machine_(machine), node_(node) {}
    bool type_line(const std::string& line) override { return machine_.type_line(node_, line); }
    void hang_up() override { machine_.hang_up(node_); }
    void send_terminate() override { machine_.send_terminate(node_); }
    void advance_clock(int64_t micros) override { machine_.advance_clock(micros); }
    bool door_waits_for_line() const override { return machine_.door_waits_for_line(node_); }
    bool door_idles() const override { return machine_.door_idles(node_); }
    bool door_waits_for_caller() const override { return machine_.door_waits_for_caller(node_); }
    void echo(std::string_view bytes) override {
        if (Node* n = machine_.node(node_); n != nullptr && n->screen != nullptr) n->screen->echo(bytes);
    }
    void send_to_port(std::string_view bytes) override { machine_.send_to_port(node_, bytes); }

private:
    Machine& machine_;
    int node_;
};

class Machine::FurtherLink : public FurtherHost {
public:
    explicit FurtherLink(Machine& machine) : machine_(machine) {}
    const HostSettings& settings() const override { return machine_.settings_; }
    SharedRegion& region() override { return machine_.region_; }
    bool carrier(int node) const override {
        const Node* n = machine_.node(node);
        return n != nullptr && n->carrier;
    }
    void show(int node, const std::string& text) override { machine_.frames_.show(node, text); }
    void hang_up(int node) override { machine_.hang_up(node); }
    void publish_port_status(int node) override { machine_.publish_port_status(node); }
    void reply_to_node(int node, Frame frame) override { machine_.frames_.reply_to_node(node, std::move(frame)); }
    void log(int node, const std::string& line) override { machine_.log_.write(machine_.now(), node, line); }
    void note(int node, const std::string& text) override { machine_.note(node, text); }
    void door_fault(Task& task, const std::string& text) override { machine_.door_fault(task, text); }
    void answer(Task& task) override { machine_.answer(task); }
    void run_job(Task& task, Async<void> job) override { machine_.run_job(task, std::move(job)); }
    bool holds_lock(const Task& task) const override { return machine_.holds_lock(task); }
    Task* task(uint16_t number) override { return machine_.task(number); }
    std::vector<Task*> tasks_started_by(uint16_t number) override {
        std::vector<Task*> started;
        for (auto& entry : machine_.tasks_) {
            if (entry.second->started_by == number) started.push_back(entry.second.get());
        }
        return started;
    }
    void give_node_back(int node, uint16_t door) override {
        if (Node* n = machine_.node(node); n != nullptr && !n->task) n->task = door;
    }
    std::optional<std::string> start_task(int node, const DoorStart& start, uint16_t& task_number) override {
        return machine_.start_task(node, start, task_number);
    }

private:
    Machine& machine_;
};

class Machine::FrameLink : public FrameHost {
public:
    explicit FrameLink(Machine& machine) : machine_(machine) {}
    Node* node(int number) override { return machine_.node(number); }
    bool push(uint32_t queue, Frame frame) override { return machine_.push(queue, std::move(frame)); }
    void publish_port_status(int node) override { machine_.publish_port_status(node); }
    void log(int node, const std::string& line) override { machine_.log_.write(machine_.now(), node, line); }
    void note(int node, const std::string& text) override { machine_.note(node, text); }
    void door_fault(Task& task, const std::string& text) override { machine_.door_fault(task, text); }

private:
    Machine& machine_;
};

class Machine::KernelLink : public KernelHost {
public:
    explicit KernelLink(Machine& machine) : machine_(machine) {}
    int64_t now() const override { return machine_.now(); }
    void answer(Task& task) override { machine_.answer(task); }
    void run_job(Task& task, Async<void> job) override { machine_.run_job(task, std::move(job)); }
    void door_fault(Task& task, const std::string& text) override { machine_.door_fault(task, text); }
    void send_terminate(int node) override { machine_.send_terminate(node); }
    void take_lock(Task& task) override { machine_.take_lock(task); }
    bool push(uint32_t queue, Frame frame) override { return machine_.push(queue, std::move(frame)); }
    uint32_t kernel_queue(const Task& task, uint16_t queue) const override {
        return machine_.kernel_queue(task, queue);
    }

private:
    Machine& machine_;
};

Machine::Machine(HostSettings settings, MachineClock& clock, const TimeSource& time, SharedRegion& region,
                 UserFile& users, ActivityLog& log, int node_count)
    : settings_(std::move(settings)),
      faults_(settings_.faults),
      clock_(clock),
      time_(time),
      region_(region),
      users_(users),
      log_(log),
      node_count_(node_count),
      tasks_(kTaskCount),
      further_link_(std::make_unique<FurtherLink>(*this)),
      further_(*further_link_, settings_.word_replies),
      frame_link_(std::make_unique<FrameLink>(*this)),
      frames_(*frame_link_, settings_, faults_, time_, region_, users_, further_, node_count_),
      kernel_link_(std::make_unique<KernelLink>(*this)),
      kernel_services_(*kernel_link_, settings_, kernel_, faults_, region_, request_queues_, further_, frames_) {
    for (int n = 1; n <= node_count_; ++n) {
        nodes_[n].number = n;
        request_queues_[request_queue_of(n)] = n;
    }
    for (int p = 0; p < wire::kPortStatusCount; ++p) publish_port_status(p);
    publish_clock();
    // Without it the doors speak on their sockets, as before.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// A door reads the DOS clock where it lies, as it reads a port's status: three clock reads a
// redemption were three interrupts, each a wake-up of the host and of the door.
void Machine::publish_clock() {
    if (!time_.system_clock()) return;
    const int64_t start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.real_start().time_since_epoch()).count();
    region_.set_clock(clock_.base_micros(), start_ns, clock_.rate());
}

void Machine::publish_port_status(int node) {
    if (node < 0 || node >= wire::kPortStatusCount) return;
    const Node* n = this->node(node);
    region_.set_port_status(node, port_status(further_.port(node), n != nullptr && n->carrier));
}

// Jobs refer to their tasks: they go first.
Machine::~Machine() {
    for (auto& [number, task] : tasks_) task->job.reset();
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool Machine::door_message_waiting() {
    for (auto& [number, task] : tasks_) {
        if (!task->exited && task->start_request == 0 && task->link->slot_message_waiting()) return true;
    }
    return false;
}

std::optional<std::chrono::steady_clock::time_point> Machine::spin_until() const {
    // Long enough for a door to format and hand over its next line; a door gone quiet for longer
    // wakes the host through the eventfd.
    constexpr std::chrono::microseconds kHostSpin{50};
    std::optional<std::chrono::steady_clock::time_point> until;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [number, task] : tasks_) {
        // A door whose interrupt the host holds (parked, or its job running) is not coming back.
        if (task->exited || task->in_interrupt || !task->link->door_working()) continue;
        const auto end = task->link->handed_to_door_at() + kHostSpin;
        if (end > now && (!until || end > *until)) until = end;
    }
    return until;
}

void Machine::set_host_sleeps(bool sleeps) {
    for (auto& [number, task] : tasks_) task->link->set_host_sleeps(sleeps);
}

void Machine::drain_wake() {
    uint64_t count = 0;
    ssize_t ignored = read(wake_fd_, &count, sizeof count);
    (void)ignored;
}

void Machine::print_stats() const {
    std::map<int, LinkStats> totals = ended_stats_;
    for (const auto& [number, task] : tasks_) {
        if (!task->exited) totals[task->node] += task->link->stats();
    }
    for (const auto& [node, s] : totals) {
        std::fprintf(stderr,
                     "marrick-sim: node %d: stats: interrupts %" PRIu64 ", in-place reads %" PRIu64 " (%" PRIu64
                     " bytes), in-place writes %" PRIu64 " (%" PRIu64 " bytes), memory messages %" PRIu64
                     " (%" PRIu64 " bytes), window tables read %" PRIu64 ", in-place refused %" PRIu64
                     ", wake-ups missed %" PRIu64 "\n",
                     node, s.interrupts, s.reads_in_place, s.read_bytes_in_place, s.writes_in_place,
                     s.written_bytes_in_place, s.memory_messages, s.message_bytes, s.window_table_reads,
                     s.in_place_refused, s.wakeups_missed);
    }
}

Node& Machine::connect_caller(int node, Caller& caller, Screen* screen) {
    Node& n = nodes_[node];
    n.number = node;
    n.caller = &caller;
    n.screen = screen;
    n.carrier = true;
    contract::store_u16(region_.port_entry(node) + contract::kPortInUseWord, 1);
    publish_port_status(node);
    return n;
}

void Machine::disconnect_caller(int node) {
    for (const std::string& line : repeated_.flush(node)) report(node, line);
    Node& n = nodes_[node];
    n.caller = nullptr;
    n.screen = nullptr;
    n.carrier = false;
    n.hung_up_at.reset();
    contract::store_u16(region_.port_entry(node) + contract::kPortInUseWord, 0);
    for (const uint32_t queue : {static_cast<uint32_t>(input_queue_of(node)), static_cast<uint32_t>(request_queue_of(node)),
                                 kAttachQueueBase + static_cast<uint32_t>(node)}) {
        while (kernel_.take(queue)) {
        }
    }
    publish_port_status(node);
}

void Machine::queue_go_ahead(int node) {
    NodeDataFields fields;
    fields.node = static_cast<uint16_t>(node);
    fields.input_queue = input_queue_of(node);
    fields.request_queue = request_queue_of(node);
    // Segment 0 is no memory of the host's: the door cannot reach any caller record through it.
    fields.user_table = faults_.bad_caller_record() ? wire::FarAddress{} : SharedRegion::user_table();
    fields.port_table = SharedRegion::port_table();
    fields.node_count = static_cast<uint16_t>(node_count_);
    push(kAttachQueueBase + static_cast<uint32_t>(node), node_data_frame(fields), true);
}

void Machine::queue_terminate_at_attach(int node) {
    push(kAttachQueueBase + static_cast<uint32_t>(node), terminate_frame(static_cast<uint16_t>(node)), true);
}

uint32_t Machine::kernel_queue(const Task& task, uint16_t queue) const {
    if (queue == contract::kQueueGoAhead) return kAttachQueueBase + static_cast<uint32_t>(task.node);
    return queue;
}

std::optional<std::string> Machine::start_task(int node, const DoorStart& start, uint16_t& task_number,
                                               StartWait wait) {
    if (tasks_.full()) return std::string("the kernel's task table is full");
    DoorStart with_exchange = start;
    with_exchange.wake_fd = wake_fd_;
    const MappedSlot slot = wake_fd_ >= 0 ? exchange_slots_.take() : MappedSlot{};
    with_exchange.exchange_fd = slot.fd;
    with_exchange.environment.emplace_back(wire::kPortStatusVariable, std::to_string(SharedLayout::kPortStatus));
    if (time_.system_clock()) {
        with_exchange.environment.emplace_back(wire::kClockVariable, std::to_string(SharedLayout::kClock));
    }
    if (starter_ == nullptr) {
        StartedDoor started;
        if (auto error = start_door(with_exchange, started)) {
            exchange_slots_.give_back(slot.slot);
            return error;
        }
        task_number = *add_task(node, started.pid, start.program, started.link_fd, MappedSlot{started.exchange_fd, slot.slot});
        return std::nullopt;
    }
    PreparedDoor prepared;
    if (auto error = prepare_door(with_exchange, prepared)) {
        exchange_slots_.give_back(slot.slot);
        return error;
    }
    uint64_t request = 0;
    std::optional<std::string> error = starter_->request(prepared, request);
    // The door's end of its link now travels to the starter, or goes nowhere.
    close(prepared.fds.door_fd);
    prepared.fds.door_fd = -1;
    StarterEvent started;
    if (!error && wait == StartWait::Await) {
        if (!starter_->wait_started(request, started)) {
            error = "the door starter has ended";
        } else if (started.pid < 0) {
            error = std::string("vfork: ") + std::strerror(started.failure);
        } else if (started.failure != 0) {
            error = "cannot start the door " + start.program + ": " + std::strerror(started.failure);
        }
    }
    if (error) {
        close_prepared(prepared);
        exchange_slots_.give_back(slot.slot);
        if (starter_->lost()) starter_lost();
        return error;
    }
    const bool awaited = wait == StartWait::Await;
    task_number = *add_task(node, awaited ? started.pid : -1, start.program, prepared.link_fd,
                            MappedSlot{prepared.fds.exchange_fd, slot.slot});
    Task& task = *tasks_.find(task_number);
    task.starter_child = true;
    if (!awaited) task.start_request = request;
    return std::nullopt;
}

void Machine::serve_starter() {
    if (starter_ == nullptr) return;
    StarterEvent event;
    while (starter_->take(event)) {
        if (event.kind == StarterEvent::Kind::Started) on_started(event);
        else on_starter_end(event);
    }
    if (starter_->lost()) starter_lost();
}

void Machine::on_started(const StarterEvent& event) {
    for (auto& [number, owned] : tasks_) {
        Task& task = *owned;
        if (task.exited || task.start_request != event.request) continue;
        task.start_request = 0;
        if (event.pid < 0 || event.failure != 0) {
            const std::string why = event.pid < 0 ? std::string("vfork: ") + std::strerror(event.failure)
                                                  : "cannot start the door " + task.program + ": " +
                                                        std::strerror(event.failure);
            std::fprintf(stderr, "marrick-sim: node %d: %s\n", task.node, why.c_str());
            note(task.node, "the door cannot be started: " + why);
            task.start_failed = true;
            on_task_exit(task, 127 << 8);  // as a shell says of a program it cannot run
            return;
        }
        task.pid = event.pid;
        if (settings_.memory_in_place) task.link->use_memory_in_place(task.pid);
        // The host has already asked it to end (a stop, a watchdog) while it was starting.
        if (task.kill_signal_sent != 0) {
            kill(-task.pid, task.kill_signal_sent);
            kill(task.pid, task.kill_signal_sent);
        }
        return;
    }
}

void Machine::on_starter_end(const StarterEvent& event) {
    for (auto& [number, owned] : tasks_) {
        Task& task = *owned;
        if (task.exited || !task.starter_child || task.pid != event.pid) continue;
        on_task_exit(task, event.status);
        break;
    }
    // Signalled no more: its pid may go to another process now.
    starter_->release(event.pid);
}

// Without its starter the host cannot learn how a door it started ends: those doors are ended
// now rather than left for ever, and no door starts until the host is started again.
void Machine::starter_lost() {
    if (starter_ == nullptr) return;
    for (auto& [number, owned] : tasks_) {
        Task& task = *owned;
        if (task.exited || !task.starter_child) continue;
        note(task.node, "the door starter has ended, so the host cannot see the door " + task.program +
                            " end: it is ended now");
        if (task.pid > 0) {
            kill(-task.pid, SIGKILL);
            kill(task.pid, SIGKILL);
        }
        task.kill_signal_sent = SIGKILL;
        on_task_exit(task, SIGKILL);
    }
}

int Machine::await_end(Task& task) {
    if (starter_ == nullptr || !task.starter_child) return 0;
    StarterEvent event;
    while (task.start_request != 0 && starter_->wait_started(task.start_request, event)) on_started(event);
    if (task.exited || task.pid <= 0) return SIGKILL;
    int status = SIGKILL;
    if (starter_->wait_ended(task.pid, event)) status = event.status;
    starter_->release(task.pid);
    return status;
}

std::optional<uint16_t> Machine::add_task(int node, pid_t pid, std::string program, int link_fd, MappedSlot exchange) {
    // The door holds the slot's file by now (or never will): the host keeps only its mapping.
    if (exchange.fd >= 0) close(exchange.fd);
    const std::optional<uint16_t> found = tasks_.next_number();
    if (!found) {
        exchange_slots_.give_back(exchange.slot);
        return std::nullopt;
    }
    const uint16_t number = *found;
    auto task = std::make_unique<Task>();
    task->number = number;
    task->node = node;
    task->pid = pid;
    task->program = std::move(program);
    task->link = std::make_unique<DoorLink>(link_fd, exchange.slot, exchange_slots_, time_);
    if (settings_.memory_in_place && pid > 0) task->link->use_memory_in_place(pid);
    task->started = time_.now();
    task->records = mark_records(settings_.dir);
    contract::store_u16(region_.task_entry(number) + contract::kTaskEndedWord, 0);
    nodes_[node].task = number;
    tasks_.add(std::move(task));
    const FaultPlan::PortFault fault = faults_.task_started(number);
    if (fault.free_port) contract::store_u16(region_.port_entry(node) + contract::kPortInUseWord, 0);
    if (fault.drop_carrier) frames_.drop_carrier(node);
    return number;
}

Task* Machine::task(uint16_t number) {
    return tasks_.find(number);
}

Node* Machine::node(int number) {
    const auto found = nodes_.find(number);
    return found == nodes_.end() ? nullptr : &found->second;
}

std::vector<Task*> Machine::live_tasks() {
    return tasks_.live();
}

std::string Machine::caller_name(int node) {
    return text_field(region_.user_entry(node) + contract::user_record::kUserName, contract::user_record::kUserNameSize);
}

void Machine::report(int node, const std::string& text) {
    std::fprintf(stderr, "marrick-sim: node %d: %s\n", node, text.c_str());
    log_.write(now(), node, "marrick-sim: " + text);
}

void Machine::fault(int node, const std::string& text) {
    report(node, text);
    if (settings_.strict && !strict_fault_seen_) {
        strict_fault_seen_ = true;
        std::fprintf(stderr, "marrick-sim: --strict: the run ends at this fault\n");
    }
}

void Machine::note(int node, const std::string& text) { report(node, text); }

void Machine::note_repeating(int node, const std::string& key, const std::string& text) {
    if (const std::optional<std::string> line = repeated_.pass(node, key, text, now())) report(node, *line);
}

// A door that breaks the contract is ended: what it does next cannot be trusted, and the host
// must not go on reading or writing its memory on the strength of it. Its link is shut, as for a
// door that does not answer; the door sees its machine gone and ends, and the kernel frees what
// it held (the lock among it) as for any ended task. The other nodes go on.
void Machine::door_fault(Task& task, const std::string& text) {
    if (task.link->closed()) {
        note(task.node, text);
        return;
    }
    fault(task.node, text + "; the door is ended");
    task.given_up_reported = true;  // said just now
    task.link->give_up(text);
}

bool Machine::push(uint32_t queue, Frame frame, bool forced) {
    if (!kernel_.push(queue, std::move(frame), forced)) return false;
    wake_for_queue(queue);
    return true;
}

// A held yield goes on when a frame comes that its door may be polling for: on its input queue,
// its go-ahead queue, or the queue it last asked about.
void Machine::wake_for_queue(uint32_t queue) {
    for (auto& [number, owned] : tasks_) {
        Task& t = *owned;
        if (t.wait != Wait::Idle) continue;
        if (queue == input_queue_of(t.node) || queue == kernel_queue(t, contract::kQueueGoAhead) ||
            queue == t.polled_queue) {
            t.woken = true;
        }
    }
}

void Machine::wake_all() {
    for (auto& [number, owned] : tasks_) owned->woken = true;
}

// ---- Interrupts ---------------------------------------------------------------------------------

void Machine::on_link_readable(Task& task) {
    wire::Header header;
    switch (task.link->receive(header)) {
        case DoorLink::Incoming::Interrupt:
            if (task.in_interrupt) {
                // A door inside an interrupt sends nothing but answers; it is out of step.
                fault(task.node, "the door raised an interrupt while inside another; it is ignored");
                return;
            }
            on_interrupt(task, header);
            return;
        case DoorLink::Incoming::Answer:
            resume_job(task);
            break;
        case DoorLink::Incoming::Closed:
        case DoorLink::Incoming::Nothing:
            break;
    }
    report_given_up(task);
}

void Machine::on_interrupt(Task& task, const wire::Header& header) {
    task.ever_raised = true;
    task.in_interrupt = true;
    task.wait = Wait::None;
    task.vector = static_cast<uint8_t>(header.vector);
    task.regs = header.regs;
    switch (header.vector) {
        case wire::kVectorDos:
            dos_interrupt(task.regs, now(), faults_.answers_presence());
            break;
        case wire::kVectorSerial:
            further_.serial_service(task);
            return;  // answered there, or parked
        case wire::kVectorKernel:
            kernel_services_.kernel_service(task);
            return;  // answered there, parked, or left to its job
        default:
            break;  // no such service on this machine: the registers come back as they went
    }
    answer(task);
}

void Machine::answer(Task& task) {
    task.in_interrupt = false;
    task.wait = Wait::None;
    task.link->reply(task.regs);
    if (const std::string refused = task.link->take_refusal_notice(); !refused.empty()) note(task.node, refused);
    report_given_up(task);
}

void Machine::report_given_up(Task& task) {
    if (!task.link->given_up().empty() && !task.given_up_reported) {
        task.given_up_reported = true;
        fault(task.node, task.link->given_up() + "; its link is shut");
    }
}

void Machine::run_job(Task& task, Async<void> job) {
    task.idle_since_yield = false;  // the door has work of the host's: its next yield goes on at once
    task.job = std::move(job);
    task.job.start();
    if (task.job.done()) task.job.reset();
}

void Machine::resume_job(Task& task) {
    task.link->resume_waiter();
    if (task.job.valid() && task.job.done()) task.job.reset();
}

void Machine::abandon_access(Task& task, const std::string& why) {
    fault(task.node, why);
    task.given_up_reported = true;  // said just now
    task.link->give_up(why);
    resume_job(task);  // it ends at once: every further access fails on the shut link
}

void Machine::on_task_exit(Task& task, int status) {
    if (task.exited) return;
    task.exited = true;
    task.end = door_end_from_status(status);
    task.job.reset();
    task.in_interrupt = false;
    task.wait = Wait::None;
    task.host_work.clear();
    // A task that dies holding the lock would hold the whole machine.
    kernel_.release_lock(task.number);
    ended_stats_[task.node] += task.link->stats();
    faults_.task_ended(task.number);
    // A program started by service 15 that ended without attaching left its door's go-ahead on
    // queue 1, where the node's next start would wait for it for ever, holding the kernel lock.
    // Taken back before the task table shows the end, so that the door finds queue 1 empty.
    if (task.given_go_ahead && !task.took_go_ahead && kernel_.take(kernel_queue(task, contract::kQueueGoAhead))) {
        note(task.node, task.program + " ended without taking its go-ahead; the host takes it back from queue 1");
    }
    contract::store_u16(region_.task_entry(task.number) + contract::kTaskEndedWord, 0xFFFF);
    if (Node* n = node(task.node); n != nullptr && n->task == task.number) n->task.reset();
    further_.end_with_door(task);
    if (task.end.signal != 0 && !task.started_by) look_for_interrupted_redemption(task);
    if (end_observer_) end_observer_(task);
}

void Machine::take_lock(Task& task) {
    kernel_.take_lock(task.number);
    task.records = mark_records(settings_.dir);
}

// A door killed between recording a code as used and logging it leaves a code that nobody was
// credited for: said at once, with the caller, so that the sysop can credit it by hand. Only what
// was appended since the door's mark is read; a door that holds the lock now may be between its
// own two appends, so what it appended is not this door's.
void Machine::look_for_interrupted_redemption(const Task& task) {
    const std::string how = "the door ended by signal " + std::to_string(task.end.signal);
    uint64_t until = file_length(redemption_file(settings_.dir, "tollex.dup"));
    if (const std::optional<uint16_t> holder = kernel_.lock_holder(); holder && *holder != task.number) {
        if (const Task* other = tasks_.find(*holder); other != nullptr && other->records.used < until) {
            until = other->records.used;
        }
    }
    for (const std::string& code : unlogged_since(settings_.dir, task.records, until)) {
        if (!interrupted_named_.insert(code_key(code)).second) continue;
        note(task.node, interrupted_redemption_line(code, caller_name(task.node), how));
    }
}

// ---- Waiting tasks --------------------------------------------------------------------------------

// What the task's wait depends on, for the scheduler.
WaitFacts Machine::wait_facts(const Task& task) const {
    WaitFacts facts;
    if (task.wait == Wait::Receive) facts.frame_waiting = kernel_.waiting(kernel_queue(task, task.regs.dx));
    if (task.wait == Wait::PortInput) {
        const int port = task.regs.dx;
        const SerialPort* p = further_.find_port(port);
        const auto n = nodes_.find(port);
        facts.port_ready = (p != nullptr && !p->input.empty()) || n == nodes_.end() || !n->second.carrier;
    }
    return facts;
}

void Machine::settle() {
    // Ended tasks give their numbers back here, where nobody holds on to them.
    tasks_.remove_ended();
    bool progress = true;
    while (progress) {
        progress = false;
        const int64_t machine_now = now();
        const Task* first = nullptr;
        for (auto& [number, owned] : tasks_) {
            Task& t = *owned;
            switch (wait_outcome(t, machine_now, wait_facts(t))) {
                case WaitOutcome::Receive:
                    run_job(t, kernel_services_.receive_job(t));
                    progress = true;
                    break;
                case WaitOutcome::Answer:
                    answer(t);
                    progress = true;
                    break;
                case WaitOutcome::Serial:
                    further_.serial_service(t);
                    progress = true;
                    break;
                case WaitOutcome::WantsLock:
                    first = first_for_lock(first, t);
                    break;
                case WaitOutcome::Holds:
                    break;
            }
        }
        Task* taker = first == nullptr ? nullptr : tasks_.find(first->number);
        if (taker != nullptr && kernel_.lock_free()) {
            take_lock(*taker);
            taker->regs.ax = 0;
            answer(*taker);
            progress = true;
        }
        for (auto& [number, n] : nodes_) {
            if (!n.caller) continue;
            NodeLine line(*this, number);
            if (n.caller->step(line)) progress = true;
        }
    }
}

std::optional<std::chrono::microseconds> Machine::next_timer() const {
    std::optional<std::chrono::microseconds> soonest;
    const RealClock::time_point real_now = time_.now();
    const auto consider = [&soonest](std::chrono::microseconds left) {
        if (!soonest || left < *soonest) soonest = left;
    };
    for (const auto& [number, owned] : tasks_) {
        if (const auto left = wait_timer(*owned, clock_, real_now)) consider(*left);
    }
    return soonest;
}

// ---- What callers do ------------------------------------------------------------------------------

bool Machine::type_line(int node, const std::string& line) {
    const bool queued = push(input_queue_of(node), typed_line_frame(static_cast<uint16_t>(node), line));
    if (!queued) {
        const std::string text = "the door's input queue is full; a typed line is lost";
        note_repeating(node, text, text);
    }
    return queued;
}

void Machine::read_caller_input(int node) {
    Node* n = this->node(node);
    if (n == nullptr || !n->caller) return;
    NodeLine line(*this, node);
    n->caller->read_input(line);
}

void Machine::hang_up(int node) {
    if (Node* n = this->node(node)) {
        n->carrier = false;
        n->hung_up_at = time_.now();
    }
    publish_port_status(node);
    send_terminate(node);
}

void Machine::send_terminate(int node) {
    push(input_queue_of(node), terminate_frame(static_cast<uint16_t>(node)), true);
}

void Machine::advance_clock(int64_t micros) {
    clock_.advance(micros);
    publish_clock();
    wake_all();
}

// The node's door task when it is parked in a wait of the host's (not running, no job of its
// memory in progress), else nullptr.
const Task* Machine::parked_door(int node) const {
    const auto n = nodes_.find(node);
    if (n == nodes_.end() || !n->second.task) return nullptr;
    const Task* found = tasks_.find(*n->second.task);
    if (found == nullptr) return nullptr;
    const Task& task = *found;
    return !task.exited && task.in_interrupt && !task.job.valid() ? &task : nullptr;
}

// While a program it started runs, the node's task is the program's; the door that waits for it
// idles all the same.
bool Machine::door_idles(int node) const {
    const Task* task = parked_door(node);
    if (task != nullptr && task->wait == Wait::Idle) return true;
    const auto n = nodes_.find(node);
    const Task* program = n == nodes_.end() || !n->second.task ? nullptr : tasks_.find(*n->second.task);
    const Task* door = program == nullptr || !program->started_by ? nullptr : tasks_.find(*program->started_by);
    return door != nullptr && !door->exited && door->in_interrupt && !door->job.valid() && door->wait == Wait::Idle;
}

bool Machine::door_waits_for_line(int node) const {
    const Task* task = parked_door(node);
    return task != nullptr && task->wait == Wait::Receive && task->regs.dx == input_queue_of(node) &&
           !kernel_.waiting(input_queue_of(node));
}

bool Machine::door_waits_for_caller(int node) const {
    if (door_waits_for_line(node)) return true;
    const Task* task = parked_door(node);
    if (task == nullptr || task->wait != Wait::PortInput || task->regs.dx != node) return false;
    const SerialPort* p = further_.find_port(node);
    return p == nullptr || p->input.empty();
}

}  // namespace sim
