#include "fake_door.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "sim/machine/machine.h"
#include "wire/interrupts.h"

namespace testsupport {

LinkPair link_pair() {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes exactly one message; a stream
    // socket could join or split them.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair failed");
    return LinkPair{pair[0], pair[1]};
}

FakeDoor add_fake_door(sim::Machine& machine, int node, LinkPair pair, pid_t pid) {
    const std::optional<uint16_t> task = machine.add_task(node, pid, pid < 0 ? "fake" : "child", pair.machine_end);
    if (!task) throw std::runtime_error("the machine took no task");
    return FakeDoor{pair.door_end, *task, pid};
}

FakeDoor add_fake_door(sim::Machine& machine, int node) { return add_fake_door(machine, node, link_pair()); }

bool raise_kernel(const FakeDoor& door, uint8_t service, wire::Registers regs) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Interrupt);
    header.vector = wire::kVectorKernel;
    // Replaces whatever AX the caller put in `regs`; the other registers go out as given.
    regs.ax = wire::make_word(service, 0);
    header.regs = regs;
    return send(door.fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

std::optional<wire::Message> next_message(const FakeDoor& door, int wait_ms) {
    pollfd p{door.fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return std::nullopt;
    wire::Message m;
    // A closed link reads as 0 bytes and so also ends here, as no message.
    if (recv(door.fd, &m, sizeof m, 0) < static_cast<ssize_t>(sizeof(wire::Header))) return std::nullopt;
    return m;
}

}  // namespace testsupport
