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

}  // namespace sim
