// marrick-sim's end of one door's link (wire/link_protocol.h): the door's interrupts come
// in, replies go out, and while a door is inside an interrupt the host reads and writes its
// memory: in place, through the door's window table, or with Peek and Poke where the kernel does
// not allow that (or --door-memory messages asks for them).
//
// A door's messages come through its exchange slot when it has one, else on the socket; the
// answer goes back the way its interrupt came.
//
// Nothing here waits. A Peek or Poke is sent and the operation that asked for it suspends (it is
// an Async awaiting a LinkAccess); the door's answer arrives later through receive(), when poll
// says the link is readable, and the machine then resumes the operation. So a door that is slow
// to answer, or never does, holds up only its own interrupt.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/far_address.h"
#include "wire/link_protocol.h"
#include "wire/registers.h"
#include "sim/machine/exchange_slots.h"
#include "sim/machine/memory_port.h"
#include "sim/machine/shared_region.h"
#include "sim/base/time_source.h"

namespace sim {

class DoorLink;

// What one door's link carried: the counters of --stats.
struct LinkStats {
    uint64_t interrupts = 0;
    uint64_t reads_in_place = 0;
    uint64_t read_bytes_in_place = 0;
    uint64_t writes_in_place = 0;
    uint64_t written_bytes_in_place = 0;
    uint64_t memory_messages = 0;  // Peek and Poke
    uint64_t message_bytes = 0;    // the bytes they read and wrote
    uint64_t window_table_reads = 0;  // in place: each read of the door's window table
    uint64_t in_place_refused = 0;    // in-place accesses the kernel refused (then messages)
    // The door's own count: its sleeps in the slot that ran out with the answer already there.
    uint64_t wakeups_missed = 0;
    LinkStats& operator+=(const LinkStats& more);
};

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
    // With the door's exchange slot as the host mapped it, handed back to `slots` at the end
    // (the loop never maps or unmaps one itself).
    DoorLink(int fd, wire::ExchangeSlot* slot, ExchangeSlots& slots, const TimeSource& time)
        : fd_(fd), time_(time), slot_(slot), slots_(slot != nullptr ? &slots : nullptr) {}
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
    // One message, once poll has said the link is readable or the slot holds one.
    Incoming receive(wire::Header& header);
    // The door has handed the host a message in its slot.
    bool slot_message_waiting() const {
        return slot_ != nullptr && !closed_ && slot_->turn.load() == wire::kTurnHost;
    }
    // The host is about to sleep in poll (a door that hands over a message then wakes it), or has
    // woken.
    void set_host_sleeps(bool sleeps) {
        if (slot_ != nullptr) slot_->host_sleeps.store(sleeps ? 1 : 0);
    }

    // The door's memory read and written in place, for a door process `pid` that published its
    // window table; false when the kernel refused it (the messages are used then).
    void use_memory_in_place(pid_t pid) { in_place_pid_ = pid; }
    // When the host last handed the door a message through its slot (the door runs on from
    // there), and whether the door has not yet handed one back.
    std::chrono::steady_clock::time_point handed_to_door_at() const { return handed_to_door_at_; }
    bool door_working() const {
        return slot_ != nullptr && !closed_ && reply_through_slot_ && slot_->turn.load() != wire::kTurnHost;
    }
    bool in_place() const {
        return in_place_pid_ > 0 && slot_ != nullptr && !closed_ && slot_->door_pid == in_place_pid_;
    }
    // Up to `length` bytes at a door far address, fewer at its window's end; nothing when the
    // address is not inside a window of the door's table. `refused_by_kernel` is set when the
    // kernel does not let the host read the door's memory (the link has gone over to messages).
    std::optional<Bytes> read_in_place(wire::FarAddress address, size_t length, bool& refused_by_kernel);
    // All of the bytes inside one window, or false.
    bool write_in_place(wire::FarAddress address, const Bytes& bytes, bool& refused_by_kernel);
    LinkStats stats() const;
    // What the host tells the sysop, once, when the kernel refused it this door's memory in place
    // (empty otherwise, and after it was taken).
    std::string take_refusal_notice() { return std::exchange(refusal_notice_, std::string()); }
    bool reply(const wire::Registers& regs);

    // One Peek: up to `length` bytes (at most one payload), fewer at a window's end.
    LinkAccess peek(wire::FarAddress address, size_t length);
    // One Poke of at most one payload.
    LinkAccess poke(wire::FarAddress address, Bytes bytes);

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
    bool take_message(wire::Message& message, ssize_t& got);
    // The window of a door far address, from the door's table (read again when it changed).
    std::optional<wire::WindowEntry> window_of(wire::FarAddress address);
    // The kernel's answer to an in-place access that failed: the door is gone, or the host may not
    // reach its memory at all.
    void in_place_failed(int error, const char* call, bool& refused_by_kernel);
    // False when the access cannot even be sent: it has failed already.
    bool begin_access(const wire::Header& asked, const Bytes& payload, std::coroutine_handle<> waiter);
    std::optional<Bytes> take_result();
    void fail_access();

    int fd_;
    const TimeSource& time_;
    wire::ExchangeSlot* slot_ = nullptr;
    ExchangeSlots* slots_ = nullptr;  // where the slot goes back
    bool reply_through_slot_ = false;  // the door's current interrupt came through the slot
    pid_t in_place_pid_ = -1;
    // The door's window table as the host last read it, at the slot's generation then: the door
    // moves the generation before an interrupt that follows a change, and cannot change the
    // table before the answer.
    std::vector<wire::WindowEntry> windows_;
    bool windows_read_ = false;
    uint32_t windows_generation_ = 0;
    bool windows_kept_ = false;  // read whole: it serves the interrupts that follow too
    LinkStats stats_;
    std::string refusal_notice_;
    // The copy of door memory that the current interrupt brought (a send's frame), and where it
    // lies; none when `handed_length_` is 0.
    uint8_t handed_[wire::kMaxPayload] = {};
    size_t handed_length_ = 0;
    wire::FarAddress handed_at_{};
    std::chrono::steady_clock::time_point handed_to_door_at_{};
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
    Async<std::optional<Bytes>> read_some(wire::FarAddress address, size_t length) override;
    Async<bool> write(wire::FarAddress address, Bytes bytes) override;

private:
    SharedRegion& region_;
    DoorLink& link_;
};

}  // namespace sim
