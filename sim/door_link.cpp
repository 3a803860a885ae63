#include "sim/door_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// How long a door inside an interrupt may take to answer a Peek or Poke before the host gives
// up on it. It answers from its raise loop, so anything near this is a dead door.
constexpr int kAnswerTimeoutMs = 10000;

}  // namespace

DoorLink::~DoorLink() {
    if (fd_ >= 0) close(fd_);
}

DoorLink::Incoming DoorLink::receive(wire::Header& header) {
    if (closed_) return Incoming::Closed;
    wire::Message message;
    const ssize_t got = recv(fd_, &message, sizeof message, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Incoming::Nothing;
    if (got <= 0) {
        closed_ = true;
        return Incoming::Closed;
    }
    if (static_cast<size_t>(got) < sizeof(wire::Header) ||
        message.header.op != static_cast<uint16_t>(wire::Op::Interrupt)) {
        return Incoming::Nothing;
    }
    header = message.header;
    return Incoming::Interrupt;
}

bool DoorLink::send_message(const wire::Header& header, const uint8_t* payload, size_t length) {
    if (closed_) return false;
    wire::Message message;
    message.header = header;
    if (length > 0) std::memcpy(message.payload, payload, length);
    const size_t size = sizeof(wire::Header) + length;
    for (;;) {
        const ssize_t sent = send(fd_, &message, size, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(size)) return true;
        if (sent < 0 && errno == EINTR) continue;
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

void DoorLink::give_up(const char* why) {
    closed_ = true;
    given_up_ = why;
    shutdown(fd_, SHUT_RDWR);
}

bool DoorLink::await(const wire::Header& asked, wire::Op op, wire::Message& answer, size_t& payload_length) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, kAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            give_up("the door did not answer the host's read or write of its memory");
            return false;
        }
        const ssize_t got = recv(fd_, &answer, sizeof answer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            closed_ = true;  // the door is gone
            return false;
        }
        // Out of step with the protocol: an answer that is short, of another kind, or about
        // other memory than was asked. Nothing it says can be trusted.
        if (got < static_cast<ssize_t>(sizeof(wire::Header)) || answer.header.op != static_cast<uint16_t>(op) ||
            answer.header.segment != asked.segment || answer.header.offset != asked.offset) {
            give_up("the door's answer does not match the host's read or write of its memory");
            return false;
        }
        payload_length = static_cast<size_t>(got) - sizeof(wire::Header);
        return true;
    }
}

std::optional<std::vector<uint8_t>> DoorLink::peek(platform::FarAddress address, size_t length) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Peek);
    header.segment = address.segment;
    header.offset = address.offset;
    header.length = static_cast<uint16_t>(std::min(length, wire::kMaxPayload));
    if (!send_message(header, nullptr, 0)) return std::nullopt;
    wire::Message answer;
    size_t payload_length = 0;
    if (!await(header, wire::Op::PeekData, answer, payload_length)) return std::nullopt;
    if (answer.header.status != wire::kLinkOk) return std::nullopt;
    const size_t count = std::min<size_t>({answer.header.length, payload_length, header.length});
    return std::vector<uint8_t>(answer.payload, answer.payload + count);
}

bool DoorLink::poke(platform::FarAddress address, const uint8_t* bytes, size_t length) {
    if (length > wire::kMaxPayload) return false;
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Poke);
    header.segment = address.segment;
    header.offset = address.offset;
    header.length = static_cast<uint16_t>(length);
    if (!send_message(header, bytes, length)) return false;
    wire::Message answer;
    size_t payload_length = 0;
    if (!await(header, wire::Op::PokeDone, answer, payload_length)) return false;
    return answer.header.status == wire::kLinkOk;
}

std::optional<std::vector<uint8_t>> TaskMemory::read_some(platform::FarAddress address, size_t length) {
    if (address.segment >= platform::kHostSegmentFirst && address.segment <= platform::kHostSegmentLast) {
        const size_t count = std::min(length, region_.remaining(address));
        if (count == 0 && length > 0) return std::nullopt;
        const uint8_t* bytes = region_.at(address, count);
        if (bytes == nullptr) return std::nullopt;
        return std::vector<uint8_t>(bytes, bytes + count);
    }
    if (address.segment < platform::kDoorSegmentFirst) return std::nullopt;
    std::vector<uint8_t> bytes;
    while (bytes.size() < length) {
        const size_t want = std::min(wire::kMaxPayload, length - bytes.size());
        std::optional<std::vector<uint8_t>> piece = link_.peek(address, want);
        if (!piece) {
            if (bytes.empty()) return std::nullopt;
            break;
        }
        bytes.insert(bytes.end(), piece->begin(), piece->end());
        if (piece->size() < want || address.offset + piece->size() > 0xFFFF) break;
        address = platform::FarAddress{static_cast<uint16_t>(address.offset + piece->size()), address.segment};
    }
    return bytes;
}

bool TaskMemory::write(platform::FarAddress address, const uint8_t* bytes, size_t length) {
    if (address.segment >= platform::kHostSegmentFirst && address.segment <= platform::kHostSegmentLast) {
        uint8_t* target = region_.at(address, length);
        if (target == nullptr) return false;
        if (length > 0) std::memcpy(target, bytes, length);  // an empty frame's bytes may be null
        return true;
    }
    if (address.segment < platform::kDoorSegmentFirst) return false;
    if (address.offset + length > 0x10000) return false;
    if (length == 0) return link_.poke(address, bytes, 0);
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min(wire::kMaxPayload, length - done);
        const platform::FarAddress at{static_cast<uint16_t>(address.offset + done), address.segment};
        if (!link_.poke(at, bytes + done, piece)) return false;
        done += piece;
    }
    return true;
}

}  // namespace sim
