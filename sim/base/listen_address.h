// Where a front listens, as --listen gives it.
#pragma once

#include <optional>
#include <string>

namespace sim {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port (tests), told by bound_address()
};

// "ADDR:PORT", "[V6ADDR]:PORT" or "PORT"; nothing when it is none of those.
std::optional<ListenAddress> parse_listen_address(const std::string& text);

// Whether `host` names this machine's loopback only (127.0.0.0/8, ::1, localhost).
bool is_loopback_host(const std::string& host);

}  // namespace sim
