/*
 * Splits a listening address into host and port, and judges by the text alone whether a host is
 * loopback, without looking up any name.
 */
#include "sim/base/listen_address.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "sim/base/number_text.h"

namespace sim {

std::optional<ListenAddress> parse_listen_address(const std::string& text) {
    ListenAddress where;
    std::string port_text = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        // In "[::1]:23" the "]:" is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        if (close == std::string::npos) return std::nullopt;
        where.host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        where.host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (where.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 wants brackets
    }
    const std::optional<int64_t> port = parse_number(port_text);
    // A bare "80" still has the default host here, while ":80" has set it to nothing and is
    // refused.
    if (where.host.empty() || !port || *port < 0 || *port > 65535 || port_text.rfind("0x", 0) == 0) return std::nullopt;
    where.port = static_cast<int>(*port);
    return where;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

}  // namespace sim
