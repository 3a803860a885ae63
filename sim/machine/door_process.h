// A door as a process: started with vfork and exec in the node's directory, with its end of the
// link and the shared region inherited and named in the environment.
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
    // The host's wake-up eventfd: given, the door also gets an exchange slot of its own.
    int wake_fd = -1;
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
