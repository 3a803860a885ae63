// Who is on which node, as the running host publishes it: `who.txt` in the host's directory,
// replaced whole (temporary file, then rename) at every change, and removed when the host ends.
// `marrick-sim who --dir DIR` reads it. Tab-separated lines:
//
//   marrick-sim who
//   host   PID   LISTEN-ADDRESSES   NODE-COUNT
//   node   N     login|door       YYYY-MM-DD HH:MM:SS   FROM-ADDRESS   FRONT   USER-NAME
//
// LISTEN-ADDRESSES names each front the host listens on ("telnet 127.0.0.1:2323, ssh
// 127.0.0.1:2222, web http://127.0.0.1:8080"). FRONT is how the caller came (telnet, ssh, web); a
// node line of six fields, as hosts wrote before, is read with none.
// "login" is a caller still at the login prompts (no name yet); the time is the machine
// clock's, when the caller connected. A file whose host process is gone (a host killed
// outright) is recognised by its PID and shown as no host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct WhoEntry {
    int node = 0;
    bool in_door = false;
    int64_t since_micros = 0;  // machine time
    std::string from;
    std::string front;  // "telnet", "ssh", "web"; empty in a line a host wrote before fronts were told
    std::string name;
};

struct WhoBoard {
    pid_t host_pid = 0;
    std::string listen;  // every front's, as LISTEN-ADDRESSES
    int node_count = 0;
    std::vector<WhoEntry> entries;  // by node number
};

std::string who_path_for(const std::string& dir);

std::string format_who_file(const WhoBoard& board);
std::optional<std::string> parse_who_file(const std::string& text, WhoBoard& board);
// Replaces the file whole; the reason when it cannot.
std::optional<std::string> write_who_file(const std::string& path, const WhoBoard& board);

// What `marrick-sim who` prints for a board.
std::string format_who_listing(const WhoBoard& board);

// `marrick-sim who --dir DIR`: 0 with the listing, 1 when no host runs on DIR.
int run_who(const std::string& dir);

}  // namespace sim
