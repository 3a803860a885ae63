// The host's listening socket for telnet callers: bound where --listen says (IPv4 or IPv6,
// 127.0.0.1 when only a port is given), never blocking, each accepted connection non-blocking
// too, so that the one event loop serves it like every other descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/base/listen_address.h"
#include "sim/base/peer.h"

namespace sim {

struct Accepted {
    int fd = -1;
    Peer peer;  // the caller
    uint64_t ticket = 0;  // the host's gate's, once it has admitted the connection
};

class TelnetListener {
public:
    TelnetListener() = default;
    ~TelnetListener();
    TelnetListener(const TelnetListener&) = delete;
    TelnetListener& operator=(const TelnetListener&) = delete;

    // Binds and listens; the reason when it cannot.
    std::optional<std::string> open(const ListenAddress& where);
    int fd() const { return fd_; }
    // "ADDR:PORT" as bound (the real port when 0 was asked for).
    const std::string& bound_address() const { return bound_; }
    // The next waiting connection, if any.
    std::optional<Accepted> accept_one();
    // The last accept_one() found a connection waiting but no descriptor to take it with (the
    // process or the system is out of them): the listener stays readable, so polling it again at
    // once would only spin.
    bool out_of_descriptors() const { return out_of_descriptors_; }

private:
    int fd_ = -1;
    std::string bound_;
    bool out_of_descriptors_ = false;
};

}  // namespace sim
