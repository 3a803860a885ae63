// A helper process: one that marrick-sim forks before any caller's socket or any thread exists
// (the door starter, the password hasher), which serves the host over a SOCK_SEQPACKET socket
// pair and ends when the host does, its socket closing. Both sides' messages are little records
// of fixed-size numbers and length-prefixed texts, built and read here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The host's end of a helper.
struct HelperProcess {
    int fd = -1;
    pid_t pid = -1;
};

// What the host's error begins with when the socket pair, or the process, cannot be made.
struct HelperFailures {
    std::string socket_pair;
    std::string fork;
};

// Forks a helper. The child closes the host's end and runs `run` with its own, which never
// returns; the host keeps `helper`. `host_send_buffer` (bytes, 0 for the system's) sizes the
// host's end before the fork.
std::optional<std::string> start_helper(HelperProcess& helper, const HelperFailures& failures,
                                        int host_send_buffer, const std::function<void(int fd)>& run);

// Called first in the helper: its name in ps, out of the terminal's process group (Ctrl-C and
// Ctrl-Z are marrick-sim's to take), the host's signal handlers undone and the terminal's and a
// closed socket's signals ignored, and no descriptor kept but the standard ones and its socket,
// which becomes descriptor 3. Returns the socket's descriptor.
int settle_helper(const char* name, int fd);

// Waits out `pid`'s end (through interruptions); its wait status.
int wait_for_end(pid_t pid);

// One message whole, through interruptions; false when it did not go.
bool send_message(int fd, std::string_view bytes);

inline void put_u32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
inline void put_u64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
inline void put_text(std::string& out, std::string_view text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Reads a message's fields in turn; `ok` turns false at the first that the bytes do not hold
// whole, and every field after it reads as empty.
struct MessageReader {
    const char* at;
    const char* end;
    bool ok = true;
    template <typename T>
    T number() {
        T value{};
        if (static_cast<size_t>(end - at) < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string text(size_t most = std::numeric_limits<size_t>::max()) {
        const uint32_t length = number<uint32_t>();
        if (!ok || length > most || static_cast<size_t>(end - at) < length) {
            ok = false;
            return {};
        }
        std::string value(at, length);
        at += length;
        return value;
    }
    std::vector<std::string> texts() {
        const uint32_t count = number<uint32_t>();
        std::vector<std::string> values;
        for (uint32_t i = 0; ok && i < count; ++i) values.push_back(text());
        return values;
    }
};

}  // namespace sim
