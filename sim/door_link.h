// marrick-sim's end of one door's link (platform/link_protocol.h): the door's interrupts come
// in, replies go out, and while a door is inside an interrupt the host reads and writes its
// memory with Peek and Poke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/far_address.h"
#include "platform/link_protocol.h"
#include "platform/registers.h"
#include "sim/memory_port.h"
#include "sim/shared_region.h"

namespace sim {

class DoorLink {
public:
    explicit DoorLink(int fd) : fd_(fd) {}
    ~DoorLink();
    DoorLink(const DoorLink&) = delete;
    DoorLink& operator=(const DoorLink&) = delete;

    int fd() const { return fd_; }
    bool closed() const { return closed_; }
    // Why the host gave up on a link that is still open at the door's end (empty when the door
    // closed it, or while the link is fine).
    const std::string& given_up() const { return given_up_; }

    enum class Incoming { Interrupt, Closed, Nothing };
    // One message, once poll has said the link is readable. Anything but an Interrupt is
    // dropped (Nothing): a door sends nothing else unasked.
    Incoming receive(wire::Header& header);
    bool reply(const platform::Registers& regs);

    // One Peek: up to `length` bytes (at most one payload), fewer at a window's end; nothing when
    // refused or when the link broke.
    std::optional<std::vector<uint8_t>> peek(platform::FarAddress address, size_t length);
    // One Poke of at most one payload; false when refused or when the link broke.
    bool poke(platform::FarAddress address, const uint8_t* bytes, size_t length);

private:
    bool send_message(const wire::Header& header, const uint8_t* payload, size_t length);
    // Waits for the door's answer to a Peek or Poke of `asked`; the door answers at once, since it
    // is inside a raise, so a long silence means it is gone.
    bool await(const wire::Header& asked, wire::Op op, wire::Message& answer, size_t& payload_length);
    // A door out of step with the protocol (or silent) cannot be trusted with anything more: the
    // link is shut, so that the door, waiting in its raise, learns it at once.
    void give_up(const char* why);

    int fd_;
    bool closed_ = false;
    std::string given_up_;
};

// Far memory as one task's interrupt reaches it: host segments in the shared region, door
// segments over the task's link.
class TaskMemory : public MemoryPort {
public:
    TaskMemory(SharedRegion& region, DoorLink& link) : region_(region), link_(link) {}
    std::optional<std::vector<uint8_t>> read_some(platform::FarAddress address, size_t length) override;
    bool write(platform::FarAddress address, const uint8_t* bytes, size_t length) override;

private:
    SharedRegion& region_;
    DoorLink& link_;
};

}  // namespace sim
