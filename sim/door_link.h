// marrick-sim's end of one door's link (platform/link_protocol.h): the door's interrupts come
// in, replies go out, and while a door is inside an interrupt the host reads and writes its
// memory with Peek and Poke.
//
// Nothing here waits. A Peek or Poke is sent and the operation that asked for it suspends (it is
// an Async awaiting a LinkAccess); the door's answer arrives later through receive(), when poll
// says the link is readable, and the machine then resumes the operation. So a door that is slow
// to answer, or never does, holds up only its own interrupt.
#pragma once

#include <coroutine>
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
#include "sim/time_source.h"

namespace sim {

class DoorLink;

// One Peek or Poke awaiting the door's answer: the bytes read (a Poke gives no bytes), or
// nothing when the door refused the address or the link broke.
class LinkAccess {
public:
    LinkAccess(DoorLink& link, const wire::Header& asked, Bytes payload)
        : link_(link), asked_(asked), payload_(std::move(payload)) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter);
    std::optional<Bytes> await_resume();

private:
    DoorLink& link_;
    wire::Header asked_;
    Bytes payload_;
};

class DoorLink {
public:
    DoorLink(int fd, const TimeSource& time) : fd_(fd), time_(time) {}
    ~DoorLink();
    DoorLink(const DoorLink&) = delete;
    DoorLink& operator=(const DoorLink&) = delete;

    int fd() const { return fd_; }
    bool closed() const { return closed_; }
    // Why the host gave up on a link that is still open at the door's end (empty when the door
    // closed it, or while the link is fine).
    const std::string& given_up() const { return given_up_; }

    enum class Incoming {
        Interrupt,  // the door raised one: `header` holds it
        Answer,     // the answer to the pending Peek or Poke came (or the link broke under it)
        Closed,
        Nothing,    // nothing to read, or a message that is dropped
    };
    // One message, once poll has said the link is readable.
    Incoming receive(wire::Header& header);
    bool reply(const platform::Registers& regs);

    // One Peek: up to `length` bytes (at most one payload), fewer at a window's end.
    LinkAccess peek(platform::FarAddress address, size_t length);
    // One Poke of at most one payload.
    LinkAccess poke(platform::FarAddress address, Bytes bytes);

    // A Peek or Poke is out and its answer has not come.
    bool access_pending() const { return waiter_ && !answered_; }
    RealClock::time_point access_sent_at() const { return sent_at_; }
    // An answer is in (or the access failed): the machine resumes the operation that waits.
    bool answer_ready() const { return waiter_ && answered_; }
    void resume_waiter();

    // A door out of step with the protocol (or silent) cannot be trusted with anything more: the
    // link is shut, so that the door, waiting in its raise, learns it at once. A pending access
    // fails.
    void give_up(const std::string& why);

private:
    friend class LinkAccess;
    bool send_message(const wire::Header& header, const uint8_t* payload, size_t length);
    // False when the access cannot even be sent: it has failed already.
    bool begin_access(const wire::Header& asked, const Bytes& payload, std::coroutine_handle<> waiter);
    std::optional<Bytes> take_result();
    void fail_access();

    int fd_;
    const TimeSource& time_;
    bool closed_ = false;
    std::string given_up_;
    // The access in flight.
    std::coroutine_handle<> waiter_;
    wire::Header asked_{};
    bool answered_ = false;
    std::optional<Bytes> result_;
    RealClock::time_point sent_at_{};
};

// Far memory as one task's interrupt reaches it: host segments in the shared region (at once),
// door segments over the task's link.
class TaskMemory : public MemoryPort {
public:
    TaskMemory(SharedRegion& region, DoorLink& link) : region_(region), link_(link) {}
    Async<std::optional<Bytes>> read_some(platform::FarAddress address, size_t length) override;
    Async<bool> write(platform::FarAddress address, Bytes bytes) override;

private:
    SharedRegion& region_;
    DoorLink& link_;
};

}  // namespace sim
