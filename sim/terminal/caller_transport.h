// How a caller's bytes move between the host and the caller's end: each front its own way, while
// the caller above it (its login, line editor, bounds, door) is the same for all. A socket's
// transport is the socket itself, watched by the host's loop (telnet, and the SSH front's bridge);
// a front on the host's own thread hands the bytes over in calls (the browser's WebSocket).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "sim/terminal/output_sink.h"

namespace sim {

class CallerTransport {
public:
    virtual ~CallerTransport() = default;
    // The descriptor the loop watches for the caller's bytes; -1 when the front hands them over
    // itself, and says so by input_waiting().
    virtual int input_fd() const = 0;
    // What the caller sent, at most `size` bytes: how many; 0 at the caller's end; -1 when
    // nothing is there now.
    virtual ssize_t receive(char* into, size_t size) = 0;
    // A front that hands bytes over has some (or the caller's end) for receive() to take.
    virtual bool input_waiting() const { return false; }
    // The caller's screen: what it cannot take now is kept and goes when it can.
    virtual OutputSink& output() = 0;
    // Ends the call both ways: what the screen was given still goes, then the end.
    virtual void shut() = 0;
};

// A connected socket, owned: closed with the transport.
class SocketTransport : public CallerTransport {
public:
    explicit SocketTransport(int fd);
    ~SocketTransport() override;
    SocketTransport(const SocketTransport&) = delete;
    SocketTransport& operator=(const SocketTransport&) = delete;

    int input_fd() const override { return fd_; }
    ssize_t receive(char* into, size_t size) override;
    OutputSink& output() override { return sink_; }
    void shut() override;

private:
    int fd_;
    OutputSink sink_;
};

}  // namespace sim
