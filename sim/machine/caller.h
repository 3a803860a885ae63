// A caller on one node: the console, a scripted caller, or one that came in by telnet, SSH or a
// browser terminal. The host does the line input for it; a caller only reads its keys or lines
// and asks the host to act through a CallerLine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// What a caller can do at its node.
class CallerLine {
public:
    virtual ~CallerLine() = default;
    // A finished line, to the door's input queue as a type-1 frame; false when the queue is full
    // and the line was lost.
    virtual bool type_line(const std::string& line) = 0;
    // Carrier drops at once and the host sends terminate.
    virtual void hang_up() = 0;
    virtual void send_terminate() = 0;
    virtual void advance_clock(int64_t micros) = 0;
    // The door waits in a receive on its input queue and nothing is queued there.
    virtual bool door_waits_for_line() const = 0;
    // The door is held in a yield with nothing to do: it polls, or waits on the host.
    virtual bool door_idles() const { return false; }
    // The door waits for the caller's next key in any way: for a line, or for a byte from the
    // serial driver on the node's own port with none there. A caller with nothing more to type
    // hangs up at such a wait, or the door would wait for ever.
    virtual bool door_waits_for_caller() const = 0;
    // The host's echo of what the caller types, on the caller's screen only.
    virtual void echo(std::string_view bytes) = 0;
    // Bytes that go to the node's serial port past the host's line input, for a door that reads
    // the port itself.
    virtual void send_to_port(std::string_view bytes) = 0;
};

class Caller {
public:
    virtual ~Caller() = default;
    // The descriptor to watch for the caller's input, -1 when there is nothing to read.
    virtual int input_fd() const = 0;
    // The input descriptor is readable.
    virtual void read_input(CallerLine& line) = 0;
    // Called each time the machine settles; true when the caller did something.
    virtual bool step(CallerLine& line) = 0;
    // The caller has hung up.
    virtual bool gone() const = 0;
};

}  // namespace sim
