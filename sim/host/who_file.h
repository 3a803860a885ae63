// Who is on which node, as the running host publishes it: `who.txt` in the host's directory,
// replaced whole (temporary file, then rename) at every change, and removed when the host ends.
// `marrick-sim who --dir DIR` reads it. Tab-separated lines:
//
//   marrick-sim who
//   host   PID   LISTEN-ADDRESS   NODE-COUNT
//   node   N     login|door       YYYY-MM-DD HH:MM:SS   FROM-ADDRESS   FRONT   USER-NAME
//
// FRONT is how the caller came (telnet, ssh, web); a node line of six fields, as hosts wrote
// before, is read with none.
// "login" is a caller still at the login prompts (no name yet); the time is the machine
// clock's, when the caller connected. A file whose host process is gone (a host killed
// outright) is recognised by its PID and shown as no host.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    std::string listen;
    int node_count = 0;
    std::vector<WhoEntry> entries;  // by node number
};

std::string who_path_for(const std::string& dir);

std::string format_who_file(const WhoBoard& board);
std::optional<std::string> parse_who_file(const std::string& text, WhoBoard& board);
// Replaces the file whole; the reason when it cannot.
std::optional<std::string> write_who_file(const std::string& path, const WhoBoard& board);

// The host's who.txt, written by a thread of its own: a rename over the old file makes the
// file system write the new one's data out, which held the host's loop milliseconds a change
// while many calls started. The loop hands over the newest board and goes on; boards handed over
// while one is written are coalesced into the newest, so the file is behind the host by one
// write at most. Gone (its last board written first, then the file removed) at destruction.
class WhoWriter {
public:
    explicit WhoWriter(std::string path);
    ~WhoWriter();
    WhoWriter(const WhoWriter&) = delete;
    WhoWriter& operator=(const WhoWriter&) = delete;

    void post(const WhoBoard& board);
    // The reason the last write failed, once; nothing when none has since the last ask.
    std::optional<std::string> take_error();
    // Waits until every board posted has been written (for a test, and the end).
    void flush();

private:
    void run();

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<WhoBoard> next_;
    bool writing_ = false;
    bool ending_ = false;
    std::optional<std::string> error_;
    std::thread thread_;
};

// What `marrick-sim who` prints for a board.
std::string format_who_listing(const WhoBoard& board);

// `marrick-sim who --dir DIR`: 0 with the listing, 1 when no host runs on DIR.
int run_who(const std::string& dir);

}  // namespace sim
