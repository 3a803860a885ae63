// Many doors on one host: marrick-sim's machine and event loop, run in this process with N doors
// on nodes 1..N, one task each, as a host with N callers.
//
//   many_doors idle N SECONDS DIR DOOR [ARG...]   the doors run for SECONDS with callers who type
//       nothing (a door at its menu waits for a line), then the callers hang up. Prints the doors'
//       processor time over the wall time, and the host's own.
//   many_doors busy N DIR DOOR [ARG...]            the doors run to their end at once; their
//       standard output (each door's figure) passes through.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/door_supervisor.h"
#include "sim/machine/machine.h"
#include "sim/fronts/script_caller.h"

namespace {

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool idle = !args.empty() && args[0] == "idle";
    const size_t first_door_arg = idle ? 4 : 3;
    if (args.size() <= first_door_arg || (!idle && args[0] != "busy")) {
        std::fprintf(stderr, "usage: many_doors idle N SECONDS DIR DOOR [ARG...] | busy N DIR DOOR [ARG...]\n");
        return 64;
    }
    const int doors = std::atoi(args[1].c_str());
    const double seconds = idle ? std::atof(args[2].c_str()) : 0;
    const std::string dir = args[first_door_arg - 1];

    sim::SignalWatch signals;
    sim::SharedRegion region;
    if (signals.failure() || region.create()) return 64;
    sim::UserFile users;
    sim::ActivityLog log(dir + "/activity.log");
    const sim::SteadyTime time;
    sim::MachineClock clock(sim::local_now_micros(), 1.0, time.now());
    sim::Machine machine(sim::HostSettings{}, clock, time, region, users, log, doors);
    sim::EventLoop event_loop(time);
    sim::DoorSupervisor loop(event_loop, machine, signals, sim::SupervisorSettings{}, time);

    // Each caller's script is a pipe held open here: nothing is typed until it closes.
    std::vector<int> script_ends;
    std::vector<std::unique_ptr<sim::ScriptCaller>> callers;
    for (int node = 1; node <= doors; ++node) {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 64;
        script_ends.push_back(pipe_fds[1]);
        callers.push_back(std::make_unique<sim::ScriptCaller>(pipe_fds[0], true));
        machine.connect_caller(node, *callers.back(), nullptr);
        machine.queue_go_ahead(node);
        sim::DoorStart start;
        start.program = sim::door_program_path(args[first_door_arg]);
        start.args.assign(args.begin() + static_cast<std::ptrdiff_t>(first_door_arg) + 1, args.end());
        start.dir = dir;
        start.shared_fd = region.fd();
        uint16_t task = 0;
        if (auto error = machine.start_task(node, start, task)) {
            std::fprintf(stderr, "many_doors: %s\n", error->c_str());
            return 64;
        }
    }
    const auto began = std::chrono::steady_clock::now();
    const double host_before = cpu_seconds(RUSAGE_SELF);
    if (idle) {
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < seconds) {
            if (loop.step(std::chrono::milliseconds(100)) != sim::LoopEnd::Running) break;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double host = cpu_seconds(RUSAGE_SELF) - host_before;
    for (const int fd : script_ends) close(fd);  // the callers hang up at the next prompt
    if (loop.run() != sim::LoopEnd::AllEnded) return 1;
    if (idle) {
        const double door_cpu = cpu_seconds(RUSAGE_CHILDREN);
        std::printf("idle_doors %d door_cpu_s %.3f wall_s %.3f door_percent %.3f host_percent %.3f\n", doors, door_cpu,
                    wall, 100 * door_cpu / wall, 100 * host / wall);
    }
    return 0;
}
