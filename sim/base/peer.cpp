/*
 * Turns socket addresses into text for display and for counting callers. peer_of reads the address
 * and port from what the socket calls filled in, Peer::text formats them, and counted_address
 * reduces an address to the key under which its caller is counted.
 */
#include "sim/base/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace sim {

std::string counted_address(const std::string& address) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    // ::ffff:a.b.c.d is an IPv4 caller on a dual-stack socket: counted as that address.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // Must come before the masking below, which would turn every mapped IPv4 caller into the same
    // all-zero network.
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
        return text;
    }
    // Clears the last 8 of the 16 bytes, so addresses sharing their first 64 bits give one key.
    std::memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

std::string Peer::text() const {
    if (address.empty()) return "?";
    const std::string port_text = ":" + std::to_string(port);
    // An IPv6 address has colons of its own; the brackets keep the port apart.
    return address.find(':') != std::string::npos ? "[" + address + "]" + port_text : address + port_text;
}

Peer peer_of(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return Peer{text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return Peer{text, ntohs(v6.sin6_port)};
    }
    return Peer{};
}

}  // namespace sim
