// A door as a process: started with vfork and exec in the node's directory, with its end of the
// link and the shared region inherited and named in the environment. The host's loop has the
// start made by the door starter (door_starter.h), which runs the same exec; a machine without
// one (the in-process tests) starts its doors itself.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct DoorStart {
    std::string program;  // a path, or a name looked up in PATH
    std::vector<std::string> args;
    std::string dir;
    int shared_fd = -1;
    // The host's wake-up eventfd and the door's exchange slot (a memory file of its own, made by
    // the host): given both, the door gets the slot. prepare_door takes the slot's descriptor
    // over, whether it succeeds or not.
    int wake_fd = -1;
    int exchange_fd = -1;
    // The program's standard output, when not marrick-sim's own (a captured program's pipe).
    int stdout_fd = -1;
    // Further variables for the door's environment (its DOS drives).
    std::vector<std::pair<std::string, std::string>> environment;
    // The door's RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails (EFBIG) after
    // writing what fits, as on a full disk; -1: marrick-sim's own limit.
    int64_t file_size_limit = -1;
};

struct StartedDoor {
    pid_t pid = -1;
    int link_fd = -1;  // marrick-sim's end
    int exchange_fd = -1;  // the door's exchange slot (a memory file), when it has one
};

// Starts the door; the reason when it cannot be started (including an exec that fails).
std::optional<std::string> start_door(const DoorStart& start, StartedDoor& started);

// What a door's exec needs, made by the host before any fork: between fork and exec only
// async-signal-safe calls are made, and formatting, allocating or searching PATH are not among
// them. The variables naming the door's descriptors are added where the descriptors are known
// (exec_environment), since the door starter holds them under numbers of its own.
struct ExecRequest {
    std::string path;  // the program to execve
    std::string dir;
    std::vector<std::string> words;
    std::vector<std::string> environment;
    bool limit_file_size = false;
    uint64_t file_size_soft = 0;
    uint64_t file_size_hard = 0;
};

// The descriptors a door inherits, as the starting process holds them; -1: none.
struct ExecFds {
    int door_fd = -1;  // the door's end of its link
    int shared_fd = -1;
    int exchange_fd = -1;
    int wake_fd = -1;
    int stdout_fd = -1;
};

// A door made ready to start: its request, and the host's ends of its link and exchange slot.
struct PreparedDoor {
    ExecRequest request;
    ExecFds fds;       // the door's, to be handed to the starting process
    int link_fd = -1;  // marrick-sim's end
};
// The reason when the door cannot be made ready (no such program, no socket pair).
std::optional<std::string> prepare_door(const DoorStart& start, PreparedDoor& prepared);
// Closes what prepare_door made: every descriptor of the link and the exchange slot.
void close_prepared(PreparedDoor& prepared);

// The request's environment with the descriptors' variables, as `fds` numbers them.
std::vector<std::string> exec_environment(const ExecRequest& request, const ExecFds& fds);
// vfork and exec, the caller held until the child execs or fails: the pid, or -1 with errno;
// `failure` is the errno of an exec (or limit, or directory) that failed, 0 when it ran. A
// child that failed has been waited for.
pid_t spawn_exec(const ExecRequest& request, const std::vector<std::string>& environment, const ExecFds& fds,
                 int& failure);

// The paywick beside this marrick-sim.
std::string default_door_path();
// A program path as the door's directory will see it: a relative path containing '/' is made
// absolute against marrick-sim's own directory; a bare name is left for PATH.
std::string door_program_path(const std::string& program);

// How a door ended, from its wait status: its exit code, or 128 + the signal that killed it.
struct DoorEnd {
    int code = 0;
    int signal = 0;  // non-zero when killed by a signal
};
DoorEnd door_end_from_status(int status);

}  // namespace sim
