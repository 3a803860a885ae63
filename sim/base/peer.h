// The far end of a caller's connection, as a value: its address and port, kept apart from the
// moment the socket says them, so that nothing reads an address back out of a log's text.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace sim {

// The address a caller is counted by, from its address without the port: an IPv4 address as it
// is, an IPv6 address by its first 64 bits ("2001:db8:1:2::/64"), an IPv4 address mapped into
// IPv6 as the IPv4 address.
std::string counted_address(const std::string& address);

struct Peer {
    std::string address;  // as inet_ntop writes it: "127.0.0.1", "::1"; empty when unknown
    uint16_t port = 0;

    // "ADDR:PORT", "[ADDR]:PORT" for IPv6, as the activity log names a caller; "?" when unknown.
    std::string text() const;
    // What the host counts the caller by (counted_address).
    std::string counted() const { return counted_address(address); }
};

// The peer a socket address names: an IPv4 or IPv6 one; an unknown one for any other family.
Peer peer_of(const sockaddr_storage& address);

}  // namespace sim
