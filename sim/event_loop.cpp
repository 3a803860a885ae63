#include "sim/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace sim {

namespace {

using std::chrono::microseconds;

}  // namespace

EventLoop::EventLoop(Machine& machine, SignalWatch& signals, LoopSettings settings, const TimeSource& time)
    : machine_(machine), signals_(signals), settings_(settings), time_(time) {}

// A door runs in a process group of its own (so Ctrl-C reaches only marrick-sim): the group is
// ended, so that a door started through a shell goes too. A task without a process has nothing
// to signal (kill(-1) would reach every process of the user): its link is shut and it ends now.
void EventLoop::end_task(Task& task, int signal_number, RealClock::time_point deadline) {
    task.kill_signal_sent = signal_number;
    task.kill_deadline = deadline;
    if (task.pid > 0) {
        kill(-task.pid, signal_number);
        kill(task.pid, signal_number);
        return;
    }
    task.link->give_up("the host ended the task");
    task.given_up_reported = true;
    machine_.on_task_exit(task, signal_number);  // as if killed by the signal
}

void EventLoop::reap() {
    for (Task* task : machine_.live_tasks()) {
        if (task->pid <= 0) continue;  // waitpid(-1) would take another door's status
        int status = 0;
        pid_t got;
        do {
            got = waitpid(task->pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == task->pid || (got < 0 && errno == ECHILD)) machine_.on_task_exit(*task, status);
    }
}

// Kills every door and waits for each to end, without the event loop.
void EventLoop::end_doors_now() {
    for (Task* task : machine_.live_tasks()) {
        int status = SIGKILL;
        if (task->pid > 0) {
            kill(-task->pid, SIGKILL);
            kill(task->pid, SIGKILL);
            while (waitpid(task->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        task->kill_signal_sent = SIGKILL;
        machine_.on_task_exit(*task, status);
    }
}

RealClock::time_point EventLoop::with_locked_grace(Task& task, RealClock::time_point limit, RealClock::time_point now) {
    if (!task.locked_grace_from && now >= limit && machine_.holds_lock(task)) {
        task.locked_grace_from = now;
        machine_.note(task.node, "the door " + task.program + " holds the kernel lock; it has " +
                                     std::to_string(settings_.locked_grace.count()) + " s more to leave its locked stretch");
    }
    return task.locked_grace_from ? std::max(limit, *task.locked_grace_from + settings_.locked_grace) : limit;
}

void EventLoop::terminate_doors() {
    stop_at_ = time_.now();
    std::set<int> nodes;
    for (Task* task : machine_.live_tasks()) nodes.insert(task->node);
    for (const int node : nodes) machine_.send_terminate(node);
}

// The host's watch over doors that will not end by themselves. Returns the time until the next
// watch is due, if any.
std::optional<microseconds> EventLoop::watch_tasks() {
    std::optional<microseconds> soonest;
    const RealClock::time_point now = time_.now();
    const auto due_at = [&soonest, now](RealClock::time_point when) {
        const microseconds left = std::max(microseconds(0), std::chrono::duration_cast<microseconds>(when - now));
        if (!soonest || left < *soonest) soonest = left;
    };
    for (Task* task : machine_.live_tasks()) {
        if (task->kill_signal_sent != 0) {
            if (task->kill_signal_sent != SIGKILL) {
                if (now >= task->kill_deadline) end_task(*task, SIGKILL, now);
                else due_at(task->kill_deadline);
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
            if (!task->exited) due_at(task->kill_deadline);
            continue;
        }
        // A program that a door started may never call the machine: it ends with its door.
        if (!task->ever_raised && !task->started_by) {
            const RealClock::time_point limit = task->started + settings_.connect_timeout;
            if (now >= limit) {
                std::fprintf(stderr, "marrick-sim: the door %s did not call the machine within %lld s; it is ended\n",
                             task->program.c_str(), static_cast<long long>(settings_.connect_timeout.count()));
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
            if (!task->link_closed_at) task->link_closed_at = now;
            const RealClock::time_point limit = *task->link_closed_at + settings_.after_link_closed;
            if (now >= limit || task->pid <= 0) {
                if (task->pid > 0) {
                    std::fprintf(stderr, "marrick-sim: the door %s closed its link but did not end; it is ended\n",
                                 task->program.c_str());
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
                std::fprintf(stderr, "marrick-sim: the door %s did not end after its caller hung up; it is ended\n",
                             task->program.c_str());
                end_task(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
    }
    return soonest;
}

LoopEnd EventLoop::step(std::optional<microseconds> at_most) {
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
    const std::optional<microseconds> watch = watch_tasks();
    machine_.settle();
    // Asked every round, so that the guest hears of a stop while its doors still run.
    const bool guest_running = guest_ != nullptr && guest_->keeps_running(stopping_);
    if (machine_.live_tasks().empty() && !guest_running) {
        return stopping_ ? stop_reason_ : LoopEnd::AllEnded;
    }
    std::optional<microseconds> timeout = machine_.next_timer();
    if (watch && (!timeout || *watch < *timeout)) timeout = watch;
    if (guest_ != nullptr) {
        const std::optional<microseconds> guest_timer = guest_->next_timer();
        if (guest_timer && (!timeout || *guest_timer < *timeout)) timeout = guest_timer;
    }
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

    fds_.clear();
    polled_tasks_.clear();
    polled_nodes_.clear();
    polled_outputs_.clear();
    fds_.push_back(pollfd{signals_.fd(), POLLIN, 0});
    for (Task* task : machine_.live_tasks()) {
        if (task->link->closed()) continue;
        fds_.push_back(pollfd{task->link->fd(), POLLIN, 0});
        polled_tasks_.push_back(task);
    }
    const size_t first_caller = fds_.size();
    if (!stopping_) {
        for (int n = 1; n <= static_cast<int>(contract::kMaxNodes); ++n) {
            const Node* node = machine_.node(n);
            if (node == nullptr || !node->caller) continue;
            const int fd = node->caller->input_fd();
            if (fd < 0) continue;
            // A caller with a full screen is not read from until it takes its output: what the
            // host would echo or answer would only pile up. Its hang-up is still seen.
            const bool full = node->screen != nullptr && node->screen->backlog() >= kMaxScreenBacklog;
            fds_.push_back(pollfd{fd, static_cast<short>(full ? POLLRDHUP : POLLIN), 0});
            polled_nodes_.push_back(n);
        }
    }
    const size_t first_output = fds_.size();
    for (OutputSink* sink : outputs_) {
        if (!sink->wants_write()) continue;
        fds_.push_back(pollfd{sink->poll_fd(), POLLOUT, 0});
        polled_outputs_.push_back(sink);
    }

    const size_t wake_index = fds_.size();
    if (machine_.wake_fd() >= 0) fds_.push_back(pollfd{machine_.wake_fd(), POLLIN, 0});

    const size_t first_guest = fds_.size();
    if (guest_ != nullptr) guest_->watch(fds_);

    timespec wait{};
    timespec* wait_for = nullptr;
    if (timeout) {
        wait.tv_sec = static_cast<time_t>(timeout->count() / 1000000);
        wait.tv_nsec = static_cast<long>(timeout->count() % 1000000) * 1000;
        wait_for = &wait;
    }
    // Asleep, the host is woken by a door that hands it a message: the flag is set in every slot
    // before the slots are looked at for the last time.
    const bool sleeps = !door_waiting && (!timeout || timeout->count() > 0);
    if (sleeps) {
        machine_.set_host_sleeps(true);
        if (machine_.door_message_waiting()) {
            door_waiting = true;
            wait.tv_sec = 0;
            wait.tv_nsec = 0;
            wait_for = &wait;
        }
    }
    const int ready = ppoll(fds_.data(), fds_.size(), wait_for, nullptr);
    if (sleeps) machine_.set_host_sleeps(false);
    if (ready < 0) {
        if (errno == EINTR) return LoopEnd::Running;
        // Without poll the machine can wait for nothing, not even its doors' ends: trying again
        // would only spin. The doors are ended and waited for here.
        failure_ = std::string("poll: ") + std::strerror(errno);
        end_doors_now();
        return LoopEnd::Failed;
    }
    if (guest_ != nullptr) guest_->serve(fds_.data() + first_guest, fds_.size() - first_guest);
    if (wake_index < first_guest && fds_[wake_index].revents != 0) machine_.drain_wake();
    serve_slots();
    if (ready == 0) return LoopEnd::Running;

    if (fds_[0].revents != 0) {
        const SignalWatch::Seen seen = signals_.drain();
        if (seen.stop && !stopping_) {
            stopping_ = true;
            stop_reason_ = LoopEnd::Stopped;
            machine_.wake_all();
        }
        if (seen.child) reap();
    }
    for (size_t i = 0; i < polled_tasks_.size(); ++i) {
        Task* task = polled_tasks_[i];
        if (fds_[1 + i].revents == 0 || task->exited) continue;
        machine_.on_link_readable(*task);
        if (task->link->closed()) {
            if (task->pid > 0) reap();
            else if (!task->exited) machine_.on_task_exit(*task, 0);  // nothing more will come of it
        }
    }
    for (size_t i = 0; i < polled_nodes_.size(); ++i) {
        if (fds_[first_caller + i].revents != 0) machine_.read_caller_input(polled_nodes_[i]);
    }
    for (size_t i = 0; i < polled_outputs_.size(); ++i) {
        if (fds_[first_output + i].revents != 0) polled_outputs_[i]->on_writable();
    }
    return LoopEnd::Running;
}

// Every door that has handed the host a message in its slot.
void EventLoop::serve_slots() {
    for (Task* task : machine_.live_tasks()) {
        if (!task->link->slot_message_waiting()) continue;
        machine_.on_link_readable(*task);
        if (task->link->closed()) {
            if (task->pid > 0) reap();
            else if (!task->exited) machine_.on_task_exit(*task, 0);
        }
    }
}

void EventLoop::stop() {
    if (stopping_) return;
    stopping_ = true;
    stop_reason_ = LoopEnd::Stopped;
    machine_.wake_all();
}

LoopEnd EventLoop::run() {
    for (;;) {
        const LoopEnd end = step();
        if (end != LoopEnd::Running) return end;
    }
}

}  // namespace sim
