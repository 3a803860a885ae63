// The telnet listener's sockets as it hands them to the host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "sim/fronts/telnet_listener.h"

namespace {

// Connects a plain loopback client to a listener and reads the keep-alive options back from the
// accepted socket, which must have probing on and start it after 60 idle seconds.
TEST(TelnetListener, EveryCallerIsKeptAlive) {
    sim::TelnetListener listener;
    ASSERT_FALSE(listener.open(sim::ListenAddress{"127.0.0.1", 0}).has_value());
    // Port 0 lets the system pick a free port, so the real one is taken from after the last colon
    // of the bound address.
    const int port = std::stoi(listener.bound_address().substr(listener.bound_address().rfind(':') + 1));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const std::optional<sim::Accepted> call = listener.accept_one();
    ASSERT_TRUE(call.has_value());
    // Starting from 0 makes a failed getsockopt fail the checks below.
    int on = 0, idle = 0;
    socklen_t size = sizeof on;
    getsockopt(call->fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    size = sizeof idle;
    getsockopt(call->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 60);
    close(call->fd);
    close(client);
}

}  // namespace
