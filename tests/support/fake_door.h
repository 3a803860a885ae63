// A door that the test plays itself: a task of marrick-sim's machine whose link's other end the
// test holds, so that it sends the door's interrupts and reads the machine's messages itself.
// With no process of its own, or with one that the test forked to stand for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "wire/link_protocol.h"
#include "wire/registers.h"

namespace sim {
class Machine;
}

namespace testsupport {

struct FakeDoor {
    int fd = -1;  // the door's end of its link
    uint16_t task = 0;
    pid_t pid = -1;
};

// A link, as marrick-sim hands a door: the machine's end and the door's.
struct LinkPair {
    int machine_end = -1;
    int door_end = -1;
};
LinkPair link_pair();

// Adds a task on `node` over `pair`; `pid` is the process that stands for the door, or -1.
FakeDoor add_fake_door(sim::Machine& machine, int node, LinkPair pair, pid_t pid = -1);
// Adds a task on `node` with no process, over a link of its own.
FakeDoor add_fake_door(sim::Machine& machine, int node);

// The door raises kernel service `service` (AX is set from it). False when the send failed.
bool raise_kernel(const FakeDoor& door, uint8_t service, wire::Registers regs = {});

// The next message that the machine sent the door, waiting at most `wait_ms` for it.
std::optional<wire::Message> next_message(const FakeDoor& door, int wait_ms = 0);

}  // namespace testsupport
