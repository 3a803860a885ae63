/*
 * Lets host coroutines read and write a door's memory through messages on a socket. TaskMemory
 * cuts a request into pieces and awaits peek() or poke() for each; begin_access() sends the
 * message and keeps the waiting coroutine, receive() checks the answer and stores it, and
 * resume_waiter() continues the coroutine, which collects the answer through take_result(). The
 * link holds the state of a single access, so one must finish before another begins. Once closed_
 * is set, later sends fail.
 */
#include "sim/door_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

bool LinkAccess::await_suspend(std::coroutine_handle<> waiter) {
    return link_.begin_access(asked_, payload_, waiter);
}

std::optional<Bytes> LinkAccess::await_resume() { return link_.take_result(); }

DoorLink::~DoorLink() {
    if (fd_ >= 0) close(fd_);
}

DoorLink::Incoming DoorLink::receive(wire::Header& header) {
    if (closed_) return Incoming::Closed;
    wire::Message message;
    const ssize_t got = recv(fd_, &message, sizeof message, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Incoming::Nothing;
    if (got <= 0) {
        closed_ = true;  // the door is gone
        // A waiting coroutine must still be woken, so the loss is first reported as a failed
        // answer. The next call returns Closed.
        if (access_pending()) {
            fail_access();
            return Incoming::Answer;
        }
        return Incoming::Closed;
    }
    // The header's fields mean something only if all of it arrived, so this is tested ahead of
    // them below.
    const bool whole_header = static_cast<size_t>(got) >= sizeof(wire::Header);
    if (access_pending()) {
        // Out of step with the protocol: an answer that is short, of another kind, or about
        // other memory than was asked. Nothing it says can be trusted.
        const uint16_t expected = static_cast<uint16_t>(
            asked_.op == static_cast<uint16_t>(wire::Op::Peek) ? wire::Op::PeekData : wire::Op::PokeDone);
        if (!whole_header || message.header.op != expected || message.header.segment != asked_.segment ||
            message.header.offset != asked_.offset) {
            give_up("the door's answer does not match the host's read or write of its memory");
            return Incoming::Answer;
        }
        answered_ = true;
        if (message.header.status != wire::kLinkOk) {
            result_.reset();
        } else if (expected == static_cast<uint16_t>(wire::Op::PeekData)) {
            const size_t payload_length = static_cast<size_t>(got) - sizeof(wire::Header);
            // The smallest of what the door claims, what arrived and what was asked. If 256 bytes
            // were asked, the door claims 512 and 100 arrived, 100 are kept.
            const size_t count = std::min<size_t>({message.header.length, payload_length, asked_.length});
            result_ = Bytes(message.payload, message.payload + count);
        } else {
            // Empty but present: the write succeeded. A refused access leaves result_ without a
            // value.
            result_ = Bytes{};
        }
        return Incoming::Answer;
    }
    // A door sends nothing else unasked.
    if (!whole_header || message.header.op != static_cast<uint16_t>(wire::Op::Interrupt)) return Incoming::Nothing;
    header = message.header;
    return Incoming::Interrupt;
}

// `length` must fit the message's payload; TaskMemory::write() sees to that by cutting its bytes
// into pieces of at most kMaxPayload.
bool DoorLink::send_message(const wire::Header& header, const uint8_t* payload, size_t length) {
    if (closed_) return false;
    wire::Message message;
    message.header = header;
    if (length > 0) std::memcpy(message.payload, payload, length);
    const size_t size = sizeof(wire::Header) + length;
    for (;;) {
        // The door reads each message before it sends the next, so the socket's buffer always has
        // room: this never waits. A door whose buffer is full anyway is out of step.
        const ssize_t sent = send(fd_, &message, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(size)) return true;
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            give_up("the door does not read its link");
            return false;
        }
        closed_ = true;
        return false;
    }
}

bool DoorLink::reply(const platform::Registers& regs) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Reply);
    header.regs = regs;
    return send_message(header, nullptr, 0);
}

void DoorLink::give_up(const std::string& why) {
    // Shut down but not closed: the door sees the link end, while the descriptor's number stays
    // taken until the destructor closes it.
    if (!closed_) shutdown(fd_, SHUT_RDWR);
    closed_ = true;
    // The first reason is kept, as later failures may only follow from it.
    if (given_up_.empty()) given_up_ = why;
    if (access_pending()) fail_access();
}

void DoorLink::fail_access() {
    // A failure counts as an answer without a value, so that the waiter can be resumed instead of
    // waiting for good.
    answered_ = true;
    result_.reset();
}

bool DoorLink::begin_access(const wire::Header& asked, const Bytes& payload, std::coroutine_handle<> waiter) {
    result_.reset();
    answered_ = false;
    if (!send_message(asked, payload.data(), payload.size())) return false;  // resumes at once, failed
    // The waiter is recorded only after the send has succeeded, so a failed send leaves no
    // coroutine behind to be resumed a second time.
    asked_ = asked;
    waiter_ = waiter;
    sent_at_ = time_.now();
    return true;
}

std::optional<Bytes> DoorLink::take_result() {
    // Clearing the waiter ends this access before the coroutine goes on, which leaves the link
    // free for its next one.
    waiter_ = {};
    answered_ = false;
    return std::exchange(result_, std::nullopt);
}

void DoorLink::resume_waiter() {
    if (!answer_ready()) return;
    // Taken into a local first: resuming runs take_result(), which clears waiter_, and the
    // coroutine may begin another access that sets it again.
    const std::coroutine_handle<> waiter = waiter_;
    waiter.resume();
}

LinkAccess DoorLink::peek(platform::FarAddress address, size_t length) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Peek);
    header.segment = address.segment;
    header.offset = address.offset;
    // A longer request is cut to one message, so the caller has to ask again for the rest, as
    // read_some() does.
    header.length = static_cast<uint16_t>(std::min(length, wire::kMaxPayload));
    return LinkAccess(*this, header, Bytes{});
}

LinkAccess DoorLink::poke(platform::FarAddress address, Bytes bytes) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Poke);
    header.segment = address.segment;
    header.offset = address.offset;
    header.length = static_cast<uint16_t>(bytes.size());
    return LinkAccess(*this, header, std::move(bytes));
}

// Host segments are read straight from region_ without suspending, door segments through the link.
// The result may be shorter than asked, and has no value when nothing could be read.
Async<std::optional<Bytes>> TaskMemory::read_some(platform::FarAddress address, size_t length) {
    if (address.segment >= platform::kHostSegmentFirst && address.segment <= platform::kHostSegmentLast) {
        const size_t count = std::min(length, region_.remaining(address));
        // Nothing left in the region is a failure only if bytes were wanted.
        if (count == 0 && length > 0) co_return std::nullopt;
        const uint8_t* bytes = region_.at(address, count);
        if (bytes == nullptr) co_return std::nullopt;
        co_return Bytes(bytes, bytes + count);
    }
    if (address.segment < platform::kDoorSegmentFirst) co_return std::nullopt;
    Bytes bytes;
    while (bytes.size() < length) {
        const size_t want = std::min(wire::kMaxPayload, length - bytes.size());
        std::optional<Bytes> piece = co_await link_.peek(address, want);
        if (!piece) {
            // A failure on the first piece fails the read; after that, the bytes already gathered
            // are returned.
            if (bytes.empty()) co_return std::nullopt;
            break;
        }
        bytes.insert(bytes.end(), piece->begin(), piece->end());
        // A short piece means the door had no more to give. The second test stops at the segment's
        // end: 16 bytes from 0xFFF0 reach 0x10000, which the cast below would turn into offset 0.
        if (piece->size() < want || address.offset + piece->size() > 0xFFFF) break;
        address = platform::FarAddress{static_cast<uint16_t>(address.offset + piece->size()), address.segment};
    }
    co_return bytes;
}

// `bytes` is taken by value because the coroutine needs it after each suspension, when a caller's
// own buffer might be gone.
Async<bool> TaskMemory::write(platform::FarAddress address, Bytes bytes) {
    if (address.segment >= platform::kHostSegmentFirst && address.segment <= platform::kHostSegmentLast) {
        uint8_t* target = region_.at(address, bytes.size());
        if (target == nullptr) co_return false;
        if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
        co_return true;
    }
    if (address.segment < platform::kDoorSegmentFirst) co_return false;
    // The whole range is checked before the first piece goes out. One byte at 0xFFFF just fits,
    // two do not.
    if (address.offset + bytes.size() > 0x10000) co_return false;
    // The loop below would send nothing for an empty write, so an empty poke lets the door accept
    // or refuse the address.
    if (bytes.empty()) co_return (co_await link_.poke(address, Bytes{})).has_value();
    for (size_t done = 0; done < bytes.size();) {
        const size_t piece = std::min(wire::kMaxPayload, bytes.size() - done);
        const platform::FarAddress at{static_cast<uint16_t>(address.offset + done), address.segment};
        Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                   bytes.begin() + static_cast<std::ptrdiff_t>(done + piece));
        // Pieces written before a failure stay written, so false does not mean that the memory is
        // unchanged.
        if (!(co_await link_.poke(at, std::move(part)))) co_return false;
        done += piece;
    }
    co_return true;
}

}  // namespace sim
