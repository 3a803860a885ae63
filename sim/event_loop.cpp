#include "sim/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace sim {

namespace {

using std::chrono::microseconds;

// The door runs in a process group of its own (so Ctrl-C reaches only marrick-sim): end the
// group, so that a door started through a shell goes too.
void signal_door(Task& task, int signal_number, RealClock::time_point deadline) {
    kill(-task.pid, signal_number);
    kill(task.pid, signal_number);
    task.kill_signal_sent = signal_number;
    task.kill_deadline = deadline;
}

void reap(Machine& machine) {
    for (Task* task : machine.live_tasks()) {
        int status = 0;
        pid_t got;
        do {
            got = waitpid(task->pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == task->pid || (got < 0 && errno == ECHILD)) machine.on_task_exit(*task, status);
    }
}

// Kills every door and waits for each to end, without the event loop.
void end_doors_now(Machine& machine) {
    for (Task* task : machine.live_tasks()) {
        int status = 0;
        if (task->pid > 0) {
            signal_door(*task, SIGKILL, RealClock::now());
            while (waitpid(task->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        machine.on_task_exit(*task, status);
    }
}

// The host's watch over doors that will not end by themselves. Returns the time until the next
// watch is due, if any.
std::optional<microseconds> watch_tasks(Machine& machine, const LoopSettings& settings, bool stopping) {
    std::optional<microseconds> soonest;
    const RealClock::time_point now = RealClock::now();
    const auto due_at = [&soonest, now](RealClock::time_point when) {
        const microseconds left = std::max(microseconds(0), std::chrono::duration_cast<microseconds>(when - now));
        if (!soonest || left < *soonest) soonest = left;
    };
    for (Task* task : machine.live_tasks()) {
        if (task->kill_signal_sent != 0) {
            if (task->kill_signal_sent != SIGKILL) {
                if (now >= task->kill_deadline) signal_door(*task, SIGKILL, now);
                else due_at(task->kill_deadline);
            }
            continue;
        }
        if (stopping) {
            signal_door(*task, SIGTERM, now + settings.stop_grace);
            due_at(task->kill_deadline);
            continue;
        }
        if (!task->ever_raised) {
            const RealClock::time_point limit = task->started + settings.connect_timeout;
            if (now >= limit) {
                std::fprintf(stderr, "marrick-sim: the door %s did not call the machine within %lld s; it is ended\n",
                             task->program.c_str(), static_cast<long long>(settings.connect_timeout.count()));
                task->connect_timed_out = true;
                signal_door(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
        if (task->link->closed()) {
            if (!task->link_closed_at) task->link_closed_at = now;
            const RealClock::time_point limit = *task->link_closed_at + settings.after_link_closed;
            if (now >= limit) {
                std::fprintf(stderr, "marrick-sim: the door %s closed its link but did not end; it is ended\n",
                             task->program.c_str());
                signal_door(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
        const Node* node = machine.node(task->node);
        if (node != nullptr && node->hung_up_at) {
            const RealClock::time_point limit = *node->hung_up_at + settings.after_hangup;
            if (now >= limit) {
                std::fprintf(stderr, "marrick-sim: the door %s did not end after its caller hung up; it is ended\n",
                             task->program.c_str());
                signal_door(*task, SIGKILL, now);
                continue;
            }
            due_at(limit);
        }
    }
    return soonest;
}

}  // namespace

bool run_event_loop(Machine& machine, SignalWatch& signals, const LoopSettings& settings) {
    bool stopping = false;
    std::vector<pollfd> fds;
    std::vector<Task*> polled_tasks;
    std::vector<int> polled_nodes;
    for (;;) {
        machine.settle();
        if (machine.live_tasks().empty()) return stopping;

        std::optional<microseconds> timeout = machine.next_timer();
        if (const std::optional<microseconds> watch = watch_tasks(machine, settings, stopping)) {
            if (!timeout || *watch < *timeout) timeout = watch;
        }

        fds.clear();
        polled_tasks.clear();
        polled_nodes.clear();
        fds.push_back(pollfd{signals.fd(), POLLIN, 0});
        for (Task* task : machine.live_tasks()) {
            if (task->link->closed()) continue;
            fds.push_back(pollfd{task->link->fd(), POLLIN, 0});
            polled_tasks.push_back(task);
        }
        const size_t first_caller = fds.size();
        for (int n = 1; n <= static_cast<int>(contract::kMaxNodes); ++n) {
            const Node* node = machine.node(n);
            if (node == nullptr || !node->caller || stopping) continue;
            const int fd = node->caller->input_fd();
            if (fd < 0) continue;
            fds.push_back(pollfd{fd, POLLIN, 0});
            polled_nodes.push_back(n);
        }

        timespec wait{};
        timespec* wait_for = nullptr;
        if (timeout) {
            wait.tv_sec = static_cast<time_t>(timeout->count() / 1000000);
            wait.tv_nsec = static_cast<long>(timeout->count() % 1000000) * 1000;
            wait_for = &wait;
        }
        const int ready = ppoll(fds.data(), fds.size(), wait_for, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Without poll the machine can wait for nothing, not even its doors' ends: trying
            // again would only spin. The doors are ended and waited for here.
            std::perror("marrick-sim: poll");
            end_doors_now(machine);
            return true;
        }
        if (ready == 0) continue;

        if (fds[0].revents != 0) {
            const SignalWatch::Seen seen = signals.drain();
            if (seen.stop && !stopping) {
                stopping = true;
                machine.wake();
            }
            if (seen.child) reap(machine);
        }
        for (size_t i = 0; i < polled_tasks.size(); ++i) {
            const pollfd& p = fds[1 + i];
            if (p.revents == 0 || polled_tasks[i]->exited) continue;
            machine.on_link_readable(*polled_tasks[i]);
            if (polled_tasks[i]->link->closed()) reap(machine);
        }
        for (size_t i = 0; i < polled_nodes.size(); ++i) {
            if (fds[first_caller + i].revents != 0) machine.read_caller_input(polled_nodes[i]);
        }
    }
}

}  // namespace sim
