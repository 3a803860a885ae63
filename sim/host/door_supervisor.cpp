#include "sim/host/door_supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

namespace sim {

using std::chrono::microseconds;

DoorSupervisor::DoorSupervisor(EventLoop& loop, Machine& machine, SignalWatch& signals, SupervisorSettings settings,
                               const TimeSource& time)
    : loop_(loop), machine_(machine), signals_(signals), settings_(settings), time_(time) {
    signal_id_ = loop_.add_descriptor(signals_.fd(), POLLIN, [this](short) { on_signals(); });
    wake_id_ = loop_.add_descriptor(machine_.wake_fd(), POLLIN, [this](short) { machine_.drain_wake(); });
    starter_id_ = loop_.add_descriptor(machine_.starter_fd(), POLLIN, [this](short) { machine_.serve_starter(); });
    slots_hook_ = loop_.after_poll([this] { serve_slots(); });
    // Asleep, the host is woken by a door that hands it a message: the flag is set in every slot
    // before the slots are looked at for the last time.
    loop_.on_sleep([this](bool sleeping) {
        machine_.set_host_sleeps(sleeping);
        return !(sleeping && machine_.door_message_waiting());
    });
}

DoorSupervisor::~DoorSupervisor() {
    loop_.remove_descriptor(signal_id_);
    loop_.remove_descriptor(wake_id_);
    loop_.remove_descriptor(starter_id_);
    loop_.remove_hook(slots_hook_);
    loop_.on_sleep(nullptr);
    for (const auto& [number, watch] : watches_) loop_.remove_descriptor(watch.link);
    for (const EventLoop::Id id : caller_inputs_) {
        if (id != 0) loop_.remove_descriptor(id);
    }
}

DoorSupervisor::Watch& DoorSupervisor::watch_of(Task& task) {
    Watch& watch = watches_[task.number];
    if (watch.task != &task || watch.started != task.started) {
        if (watch.link != 0) loop_.remove_descriptor(watch.link);
        watch = Watch{};
        watch.task = &task;
        watch.started = task.started;
    }
    return watch;
}

void DoorSupervisor::register_links() {
    const std::vector<Task*> live = machine_.live_tasks();
    for (Task* task : live) {
        Watch& watch = watch_of(*task);
        // A door whose start the starter has not answered yet waits for its pid to be known.
        if (task->start_request != 0) continue;
        if (task->link->closed()) {
            if (watch.link != 0) loop_.remove_descriptor(watch.link);
            watch.link = 0;
        } else if (watch.link == 0) {
            const uint16_t number = task->number;
            watch.link = loop_.add_descriptor(task->link->fd(), POLLIN, [this, number](short) { on_link(number); });
        }
    }
    // Watches of tasks gone since: only when there are more than live tasks, and a number given
    // out again has had its watch replaced above.
    if (watches_.size() <= live.size()) return;
    for (auto it = watches_.begin(); it != watches_.end();) {
        const Task* task = machine_.task(it->first);
        if (task == nullptr || task != it->second.task || task->exited) {
            if (it->second.link != 0) loop_.remove_descriptor(it->second.link);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void DoorSupervisor::register_callers() {
    for (const auto& [n, node] : machine_.nodes()) {
        if (n < 1 || n > static_cast<int>(contract::kMaxNodes)) continue;
        int fd = -1;
        short mask = 0;
        if (!stopping_ && node.caller) {
            fd = node.caller->input_fd();
            // A caller with a full screen is not read from until it takes its output: what the
            // host would echo or answer would only pile up. Its hang-up is still seen.
            const bool full = node.screen != nullptr && node.screen->backlog() >= kMaxScreenBacklog;
            mask = static_cast<short>(full ? POLLRDHUP : POLLIN);
        }
        EventLoop::Id& id = caller_inputs_[static_cast<size_t>(n)];
        if (id != 0) {
            loop_.set_descriptor(id, fd, mask);
        } else if (fd >= 0) {
            const int number = n;
            id = loop_.add_descriptor(fd, mask, [this, number](short) { machine_.read_caller_input(number); });
        }
    }
}

void DoorSupervisor::on_link(uint16_t number) {
    Task* task = machine_.task(number);
    if (task == nullptr || task->exited) return;
    machine_.on_link_readable(*task);
    after_link_read(*task);
}

void DoorSupervisor::after_link_read(Task& task) {
    if (!task.link->closed()) return;
    if (task.pid > 0) reap();
    else if (!task.exited) machine_.on_task_exit(task, 0);  // nothing more will come of it
}

void DoorSupervisor::on_signals() {
    const SignalWatch::Seen seen = signals_.drain();
    if (seen.hangup && settings_.hangup_reopens_log) machine_.reopen_log();
    if ((seen.stop || (seen.hangup && !settings_.hangup_reopens_log)) && !stopping_) {
        stopping_ = true;
        stop_reason_ = LoopEnd::Stopped;
        machine_.wake_all();
    }
    if (seen.child) reap();
}

// Every door that has handed the host a message in its slot.
void DoorSupervisor::serve_slots() {
    for (Task* task : machine_.live_tasks()) {
        if (task->start_request != 0 || !task->link->slot_message_waiting()) continue;
        machine_.on_link_readable(*task);
        after_link_read(*task);
    }
}

// A door runs in a process group of its own (so Ctrl-C reaches only marrick-sim): the group is
// ended, so that a door started through a shell goes too. A task without a process has nothing
// to signal (kill(-1) would reach every process of the user): its link is shut and it ends now.
void DoorSupervisor::end_task(Task& task, int signal_number, RealClock::time_point deadline) {
    task.kill_signal_sent = signal_number;
    watch_of(task).kill_deadline = deadline;
    if (task.start_request != 0) return;  // signalled as soon as the starter names its pid
    if (task.pid > 0) {
        kill(-task.pid, signal_number);
        kill(task.pid, signal_number);
        return;
    }
    task.link->give_up("the host ended the task");
    task.given_up_reported = true;
    machine_.on_task_exit(task, signal_number);  // as if killed by the signal
}

void DoorSupervisor::reap() {
    for (Task* task : machine_.live_tasks()) {
        if (task->pid <= 0) continue;  // waitpid(-1) would take another door's status
        if (task->starter_child) continue;  // not the host's child: the starter tells its end
        int status = 0;
        pid_t got;
        do {
            got = waitpid(task->pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == task->pid || (got < 0 && errno == ECHILD)) machine_.on_task_exit(*task, status);
    }
}

// Kills every door and waits for each to end, without the event loop.
void DoorSupervisor::end_doors_now() {
    for (Task* task : machine_.live_tasks()) {
        int status = SIGKILL;
        if (task->starter_child) {
            task->kill_signal_sent = SIGKILL;
            if (task->pid > 0) {
                kill(-task->pid, SIGKILL);
                kill(task->pid, SIGKILL);
            }
            status = machine_.await_end(*task);
            if (task->exited) continue;
        } else if (task->pid > 0) {
            kill(-task->pid, SIGKILL);
            kill(task->pid, SIGKILL);
            while (waitpid(task->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        task->kill_signal_sent = SIGKILL;
        machine_.on_task_exit(*task, status);
    }
}

RealClock::time_point DoorSupervisor::with_locked_grace(Task& task, RealClock::time_point limit,
                                                        RealClock::time_point now) {
    Watch& watch = watch_of(task);
    if (!watch.locked_grace_from && now >= limit && machine_.holds_lock(task)) {
        watch.locked_grace_from = now;
        machine_.note(task.node, "the door " + task.program + " holds the kernel lock; it has " +
                                     std::to_string(settings_.locked_grace.count()) + " s more to leave its locked stretch");
    }
    return watch.locked_grace_from ? std::max(limit, *watch.locked_grace_from + settings_.locked_grace) : limit;
}

void DoorSupervisor::terminate_doors() {
    stop_at_ = time_.now();
    std::set<int> nodes;
    for (Task* task : machine_.live_tasks()) nodes.insert(task->node);
    for (const int node : nodes) machine_.send_terminate(node);
}

// The host's watch over doors that will not end by themselves. Returns the time until the next
// watch is due, if any.
std::optional<microseconds> DoorSupervisor::watch_tasks() {
    std::optional<microseconds> soonest;
    const RealClock::time_point now = time_.now();
    const auto due_at = [&soonest, now](RealClock::time_point when) {
        const microseconds left = std::max(microseconds(0), std::chrono::duration_cast<microseconds>(when - now));
        if (!soonest || left < *soonest) soonest = left;
    };
    for (Task* task : machine_.live_tasks()) {
        Watch& watch = watch_of(*task);
        if (task->kill_signal_sent != 0) {
            if (task->kill_signal_sent != SIGKILL) {
                if (now >= watch.kill_deadline) end_task(*task, SIGKILL, now);
                else due_at(watch.kill_deadline);
            }
            continue;
        }
        if (stopping_) {
            if (stop_at_) {
                const RealClock::time_point limit =
                    with_locked_grace(*task, *stop_at_ + settings_.terminate_grace, now);
                if (now < limit) {
                    due_at(limit);
                    continue;
                }
                machine_.note(task->node, "stopping: the door " + task->program + " of " +
                                              machine_.caller_name(task->node) + " did not end within " +
                                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                 limit - *stop_at_)
                                                                 .count()) +
                                              " s of the host's terminate; it is sent SIGTERM");
            }
            end_task(*task, SIGTERM, now + settings_.stop_grace);
            if (!task->exited) due_at(watch.kill_deadline);
            continue;
        }
        // A program that a door started may never call the machine: it ends with its door.
        if (!task->ever_raised && !task->started_by) {
            const RealClock::time_point limit = task->started + settings_.connect_timeout;
            if (now >= limit) {
                machine_.note(task->node, "the door " + task->program + " did not call the machine within " +
                                              std::to_string(settings_.connect_timeout.count()) + " s; it is ended");
                task->connect_timed_out = true;
                end_task(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
        if (task->link->access_pending()) {
            const RealClock::time_point limit = task->link->access_sent_at() + settings_.answer_budget;
            if (now >= limit) {
                machine_.abandon_access(*task, "the door did not answer the host's read or write of its memory within " +
                                                   std::to_string(settings_.answer_budget.count()) + " s; it is ended");
                end_task(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
        if (task->link->closed()) {
            if (!watch.link_closed_at) watch.link_closed_at = now;
            const RealClock::time_point limit = *watch.link_closed_at + settings_.after_link_closed;
            if (now >= limit || task->pid <= 0) {
                if (task->pid > 0) {
                    machine_.note(task->node,
                                  "the door " + task->program + " closed its link but did not end; it is ended");
                }
                end_task(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
        const Node* node = machine_.node(task->node);
        if (node != nullptr && node->hung_up_at) {
            const RealClock::time_point limit =
                with_locked_grace(*task, *node->hung_up_at + settings_.after_hangup, now);
            if (now >= limit) {
                machine_.note(task->node,
                              "the door " + task->program + " did not end after its caller hung up; it is ended");
                end_task(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
    }
    return soonest;
}

LoopEnd DoorSupervisor::step(std::optional<microseconds> at_most) {
    if (machine_.strict_fault_seen() && !stopping_) {
        stopping_ = true;
        stop_reason_ = LoopEnd::StrictFault;
        machine_.wake_all();
    }
    // A stop of the host's own (not a fault's) asks the doors first, as a hang-up does.
    if (stopping_ && stop_reason_ == LoopEnd::Stopped && settings_.terminate_grace.count() > 0 && !stop_at_) {
        terminate_doors();
    }
    // The watch first: a door it ends may free what another waits for (the lock), and the
    // machine then settles before poll waits.
    // What the starter said while the host waited for one of its starts comes first.
    if (machine_.starter_events_kept()) machine_.serve_starter();
    const std::optional<microseconds> watch = watch_tasks();
    machine_.settle();
    // Asked every round, so that the front hears of a stop while its doors still run.
    const bool front_running = front_ && front_(stopping_);
    if (machine_.live_tasks().empty() && !front_running) {
        return stopping_ ? stop_reason_ : LoopEnd::AllEnded;
    }
    std::optional<microseconds> timeout = machine_.next_timer();
    if (watch && (!timeout || *watch < *timeout)) timeout = watch;
    if (at_most && (!timeout || *at_most < *timeout)) timeout = at_most;

    // A door answered a moment ago is likely back at once: spin on the slots for it first.
    bool door_waiting = machine_.door_message_waiting();
    if (!door_waiting && (!timeout || timeout->count() > 0)) {
        if (const auto until = machine_.spin_until()) {
            while (!(door_waiting = machine_.door_message_waiting()) && std::chrono::steady_clock::now() < *until) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    if (door_waiting) timeout = microseconds(0);

    register_links();
    register_callers();
    loop_.set_descriptor(starter_id_, machine_.starter_fd(), POLLIN);
    if (!loop_.step(timeout)) {
        // Without poll the machine can wait for nothing, not even its doors' ends: trying again
        // would only spin. The doors are ended and waited for here.
        failure_ = loop_.failure();
        end_doors_now();
        return LoopEnd::Failed;
    }
    return LoopEnd::Running;
}

void DoorSupervisor::stop() {
    if (stopping_) return;
    stopping_ = true;
    stop_reason_ = LoopEnd::Stopped;
    machine_.wake_all();
}

LoopEnd DoorSupervisor::run() {
    for (;;) {
        const LoopEnd end = step();
        if (end != LoopEnd::Running) return end;
    }
}

}  // namespace sim
