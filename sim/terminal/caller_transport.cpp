#include "sim/terminal/caller_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

SocketTransport::SocketTransport(int fd) : fd_(fd), sink_(fd) {}

SocketTransport::~SocketTransport() {
    if (fd_ >= 0) close(fd_);
}

ssize_t SocketTransport::receive(char* into, size_t size) {
    const ssize_t got = recv(fd_, into, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    return got < 0 ? 0 : got;
}

// The descriptor stays open (shut down both ways) until the transport goes: a door still running
// after its caller left may write to the screen, and a number closed here could already be the
// next caller's socket.
void SocketTransport::shut() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

}  // namespace sim
