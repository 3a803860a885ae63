#include "sim/fronts/telnet_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace sim {

namespace {

// A burst of callers at once waits in the kernel's queue rather than being refused. Past the
// queue the kernel answers with SYN cookies and, with the queue still full, drops the caller's
// last handshake packet: the caller thinks it is connected and the host never hears of it. A
// flood of a thousand connections (whose excess the gate refuses at once) fits, however late
// the loop comes to take them; the kernel clamps it to net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// Keep-alive: the first probe after a minute of silence, then one each 15 s; four unanswered
// and the connection is gone, two minutes after the caller's last word.
constexpr int kKeepAliveIdle = 60;
constexpr int kKeepAliveInterval = 15;
constexpr int kKeepAliveProbes = 4;

}  // namespace

TelnetListener::~TelnetListener() {
    if (fd_ >= 0) close(fd_);
}

std::optional<std::string> TelnetListener::open(const ListenAddress& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(where.port);
    if (const int failed = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); failed != 0) {
        return "--listen " + where.host + ": " + gai_strerror(failed);
    }
    std::string error = "--listen " + where.host + ":" + port + ": no address to bind";
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // A host restarted at once binds its port again although old connections linger.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
            error = "--listen " + where.host + ":" + port + ": " + std::strerror(errno);
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        fd_ = fd;
        bound_ = peer_of(bound).text();
        freeaddrinfo(found);
        return std::nullopt;
    }
    freeaddrinfo(found);
    return error;
}

std::optional<Accepted> TelnetListener::accept_one() {
    out_of_descriptors_ = false;
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A connection that was reset while it waited is simply gone; try the next one.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            out_of_descriptors_ = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            return std::nullopt;
        }
        // A caller's keystrokes and the host's echo are small: each goes out at once.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A caller whose network vanished sends nothing, not even an end: the kernel's probes
        // find it gone within a few minutes and free its node, whatever the idle limit.
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdle, sizeof kKeepAliveIdle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveInterval, sizeof kKeepAliveInterval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
        return Accepted{fd, peer_of(peer)};
    }
}

}  // namespace sim
