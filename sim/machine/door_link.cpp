#include "sim/machine/door_link.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

// False means the message could not be sent; the coroutine then goes on without suspending and
// finds no result.
bool LinkAccess::await_suspend(std::coroutine_handle<> waiter) {
    return link_.begin_access(asked_, payload_, waiter);
}

std::optional<Bytes> LinkAccess::await_resume() { return link_.take_result(); }

namespace {

// The most entries of a door's window table the host reads: every door segment a far address
// can name is far more than a door needs (paywick has 32), and the table is read whole whenever
// the door says it changed.
constexpr uint32_t kMaxWindowEntries = 256;

}  // namespace

LinkStats& LinkStats::operator+=(const LinkStats& more) {
    interrupts += more.interrupts;
    reads_in_place += more.reads_in_place;
    read_bytes_in_place += more.read_bytes_in_place;
    writes_in_place += more.writes_in_place;
    written_bytes_in_place += more.written_bytes_in_place;
    memory_messages += more.memory_messages;
    message_bytes += more.message_bytes;
    window_table_reads += more.window_table_reads;
    in_place_refused += more.in_place_refused;
    wakeups_missed += more.wakeups_missed;
    return *this;
}

LinkStats DoorLink::stats() const {
    LinkStats s = stats_;
    if (slot_ != nullptr) s.wakeups_missed = slot_->wakeups_missed.load();
    return s;
}

DoorLink::~DoorLink() {
    if (fd_ >= 0) close(fd_);
    if (slots_ != nullptr) slots_->give_back(slot_);
}

// The door's next message, from its slot or its socket; false when there is none yet.
bool DoorLink::take_message(wire::Message& message, ssize_t& got) {
    if (slot_message_waiting()) {
        // The door writes this length, so it is cut to the size of `message` before the copy uses
        // it.
        size_t size = slot_->to_host_length;
        if (size > sizeof message) size = sizeof message;
        std::memcpy(&message, &slot_->to_host, size);
        // The turn is passed on only after the copy, while the message is still whole in the slot.
        slot_->turn.store(wire::kTurnDoor);
        got = static_cast<ssize_t>(size);
        // One byte is less than a header, so receive() takes the malformed path.
        if (got == 0) got = 1;  // a broken message, not a closed link
        reply_through_slot_ = true;
        return true;
    }
    got = recv(fd_, &message, sizeof message, MSG_DONTWAIT);
    // These errors mean nothing has come yet. Any other error, or 0 for an ended link, returns
    // true so that receive() closes the link.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    // A reply must go back the way the message came, for that is where the door waits.
    if (got > 0) reply_through_slot_ = false;
    return true;
}

DoorLink::Incoming DoorLink::receive(wire::Header& header) {
    if (closed_) return Incoming::Closed;
    wire::Message message;
    ssize_t got = 0;
    if (!take_message(message, got)) return Incoming::Nothing;
    if (got <= 0) {
        closed_ = true;  // the door is gone
        if (access_pending()) {
            fail_access();
            return Incoming::Answer;
        }
        return Incoming::Closed;
    }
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
            const size_t count = std::min<size_t>({message.header.length, payload_length, asked_.length});
            result_ = Bytes(message.payload, message.payload + count);
            stats_.message_bytes += count;
        } else {
            result_ = Bytes{};
        }
        return Incoming::Answer;
    }
    // A door sends nothing else unasked.
    if (!whole_header || message.header.op != static_cast<uint16_t>(wire::Op::Interrupt)) return Incoming::Nothing;
    header = message.header;
    ++stats_.interrupts;
    handed_length_ = std::min<size_t>(header.length, static_cast<size_t>(got) - sizeof(wire::Header));
    handed_at_ = wire::FarAddress{header.offset, header.segment};
    if (handed_length_ > 0) std::memcpy(handed_, message.payload, handed_length_);
    // A door that raises through its slot has moved the slot's generation if its windows changed
    // since (and cannot change them while it is inside the interrupt); an interrupt on the
    // socket says nothing of them.
    if (!windows_kept_ || !reply_through_slot_ || slot_->window_generation != windows_generation_) {
        windows_read_ = false;
    }
    return Incoming::Interrupt;
}

bool DoorLink::send_message(const wire::Header& header, const uint8_t* payload, size_t length) {
    if (closed_) return false;
    if (reply_through_slot_ && slot_ != nullptr) {
        std::memcpy(&slot_->to_door.header, &header, sizeof header);
        // Callers keep `length` within kMaxPayload, as TaskMemory::write() does by cutting its
        // bytes into pieces.
        if (length > 0) std::memcpy(slot_->to_door.payload, payload, length);
        slot_->to_door_length = static_cast<uint32_t>(sizeof(wire::Header) + length);
        // Stored after the message and its length, which must be in place when the door sees its
        // turn, and before door_sleeps is read. The other way round, a door could fall asleep
        // between the two and miss its wake.
        slot_->turn.store(wire::kTurnToDoor);
        if (slot_->door_sleeps.load() != 0) syscall(SYS_futex, &slot_->turn, FUTEX_WAKE, 1, nullptr, nullptr, 0);
        handed_to_door_at_ = std::chrono::steady_clock::now();
        return true;
    }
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
        // Any other error, or a message sent only in part, ends the link.
        closed_ = true;
        return false;
    }
}

bool DoorLink::reply(const wire::Registers& regs) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Reply);
    header.regs = regs;
    return send_message(header, nullptr, 0);
}

void DoorLink::give_up(const std::string& why) {
    // Shut down, not closed: the door sees the end, while the descriptor stays ours until the
    // destructor.
    if (!closed_) shutdown(fd_, SHUT_RDWR);
    // A door asleep in its slot looks at its socket when woken, and finds it shut.
    if (slot_ != nullptr) syscall(SYS_futex, &slot_->turn, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    closed_ = true;
    // The first reason is kept; later ones may only follow from it.
    if (given_up_.empty()) given_up_ = why;
    if (access_pending()) fail_access();
}

void DoorLink::fail_access() {
    answered_ = true;
    result_.reset();
}

bool DoorLink::begin_access(const wire::Header& asked, const Bytes& payload, std::coroutine_handle<> waiter) {
    result_.reset();
    answered_ = false;
    if (!send_message(asked, payload.data(), payload.size())) return false;  // resumes at once, failed
    ++stats_.memory_messages;
    stats_.message_bytes += payload.size();
    // Recorded only once the message is sent, so a failed send leaves no waiter behind. There is
    // room for one access at a time.
    asked_ = asked;
    waiter_ = waiter;
    sent_at_ = time_.now();
    return true;
}

std::optional<Bytes> DoorLink::take_result() {
    waiter_ = {};
    answered_ = false;
    return std::exchange(result_, std::nullopt);
}

void DoorLink::resume_waiter() {
    if (!answer_ready()) return;
    // Copied first, because the resumed coroutine clears waiter_ in take_result() and may set it
    // again for its next access before resume() returns.
    const std::coroutine_handle<> waiter = waiter_;
    waiter.resume();
}

LinkAccess DoorLink::peek(wire::FarAddress address, size_t length) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Peek);
    header.segment = address.segment;
    header.offset = address.offset;
    // One message's worth at most; read_some() loops for more.
    header.length = static_cast<uint16_t>(std::min(length, wire::kMaxPayload));
    return LinkAccess(*this, header, Bytes{});
}

LinkAccess DoorLink::poke(wire::FarAddress address, Bytes bytes) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Poke);
    header.segment = address.segment;
    header.offset = address.offset;
    // The bytes must fit one message, since nothing is cut here.
    header.length = static_cast<uint16_t>(bytes.size());
    return LinkAccess(*this, header, std::move(bytes));
}

std::optional<wire::WindowEntry> DoorLink::window_of(wire::FarAddress address) {
    if (address.segment < wire::kDoorSegmentFirst) return std::nullopt;
    if (!windows_read_) {
        windows_.clear();
        windows_generation_ = slot_->window_generation;
        bool whole = true;
        const uint64_t table = slot_->window_table;
        const uint32_t count = std::min(slot_->window_count, kMaxWindowEntries);
        if (table != 0 && count > 0) {
            windows_.resize(count);
            const iovec local{windows_.data(), count * sizeof(wire::WindowEntry)};
            const iovec remote{reinterpret_cast<void*>(table), local.iov_len};
            const ssize_t got = process_vm_readv(in_place_pid_, &local, 1, &remote, 1, 0);
            whole = got == static_cast<ssize_t>(local.iov_len);
            if (whole) {
                ++stats_.window_table_reads;
            } else {
                windows_.clear();
                if (got < 0) {
                    bool ignored = false;
                    in_place_failed(errno, "process_vm_readv", ignored);
                }
            }
        }
        windows_read_ = true;
        windows_kept_ = whole;
    }
    const size_t index = address.segment - wire::kDoorSegmentFirst;
    if (index >= windows_.size() || windows_[index].base == 0) return std::nullopt;
    wire::WindowEntry window = windows_[index];
    if (window.length > 0xFFFF) window.length = 0xFFFF;  // a window is addressed by a 16-bit offset
    return window;
}

void DoorLink::in_place_failed(int error, const char* call, bool& refused_by_kernel) {
    if (error == EPERM || error == EACCES || error == ENOSYS) {
        // A hardened kernel (Yama's ptrace scope, a seccomp filter) keeps the host out of the
        // door's memory: the messages carry it from now on, and the sysop is told once.
        refused_by_kernel = true;
        in_place_pid_ = -1;
        windows_read_ = false;
        ++stats_.in_place_refused;
        refusal_notice_ = std::string("the kernel refuses the host the door's memory in place (") + call + ": " +
                          std::strerror(error) + "); the door's link goes over to Peek and Poke messages";
    } else if (error == ESRCH) {
        closed_ = true;  // the door has died; nothing of its memory is left to read
    }
}

std::optional<Bytes> DoorLink::read_in_place(wire::FarAddress address, size_t length, bool& refused_by_kernel) {
    if (!in_place()) {
        refused_by_kernel = !closed_;
        return std::nullopt;
    }
    const std::optional<wire::WindowEntry> window = window_of(address);
    if (!in_place()) {
        refused_by_kernel = in_place_pid_ <= 0 && !closed_;
        return std::nullopt;
    }
    if (!window || address.offset >= window->length) return std::nullopt;
    const size_t count = std::min<size_t>(length, window->length - address.offset);
    if (address.segment == handed_at_.segment && address.offset >= handed_at_.offset &&
        address.offset - handed_at_.offset + count <= handed_length_) {
        // The door handed these bytes over with its interrupt and cannot have changed them since.
        const uint8_t* from = handed_ + (address.offset - handed_at_.offset);
        ++stats_.reads_in_place;
        stats_.read_bytes_in_place += count;
        return Bytes(from, from + count);
    }
    Bytes bytes(count);
    if (count == 0) return bytes;
    const iovec local{bytes.data(), count};
    const iovec remote{reinterpret_cast<void*>(window->base + address.offset), count};
    const ssize_t got = process_vm_readv(in_place_pid_, &local, 1, &remote, 1, 0);
    if (got != static_cast<ssize_t>(count)) {
        if (got < 0) in_place_failed(errno, "process_vm_readv", refused_by_kernel);
        return std::nullopt;  // a table that names memory the door does not have
    }
    ++stats_.reads_in_place;
    stats_.read_bytes_in_place += count;
    return bytes;
}

bool DoorLink::write_in_place(wire::FarAddress address, const Bytes& bytes, bool& refused_by_kernel) {
    if (!in_place()) {
        refused_by_kernel = !closed_;
        return false;
    }
    const std::optional<wire::WindowEntry> window = window_of(address);
    if (!in_place()) {
        refused_by_kernel = in_place_pid_ <= 0 && !closed_;
        return false;
    }
    if (!window || address.offset + bytes.size() > window->length) return false;
    if (bytes.empty()) return true;
    const iovec local{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    const iovec remote{reinterpret_cast<void*>(window->base + address.offset), bytes.size()};
    const ssize_t got = process_vm_writev(in_place_pid_, &local, 1, &remote, 1, 0);
    if (got != static_cast<ssize_t>(bytes.size())) {
        if (got < 0) in_place_failed(errno, "process_vm_writev", refused_by_kernel);
        return false;
    }
    ++stats_.writes_in_place;
    stats_.written_bytes_in_place += bytes.size();
    return true;
}

Async<std::optional<Bytes>> TaskMemory::read_some(wire::FarAddress address, size_t length) {
    if (address.segment >= wire::kHostSegmentFirst && address.segment <= wire::kHostSegmentLast) {
        const size_t count = std::min(length, region_.remaining(address));
        if (count == 0 && length > 0) co_return std::nullopt;
        const uint8_t* bytes = region_.at(address, count);
        if (bytes == nullptr) co_return std::nullopt;
        co_return Bytes(bytes, bytes + count);
    }
    if (address.segment < wire::kDoorSegmentFirst) co_return std::nullopt;
    // Nothing to read needs no window, in place or by messages (which never ask for 0 bytes).
    if (length == 0) co_return Bytes{};
    if (link_.in_place()) {
        bool refused_by_kernel = false;
        std::optional<Bytes> bytes = link_.read_in_place(address, length, refused_by_kernel);
        if (!refused_by_kernel) co_return bytes;
    }
    Bytes bytes;
    while (bytes.size() < length) {
        const size_t want = std::min(wire::kMaxPayload, length - bytes.size());
        std::optional<Bytes> piece = co_await link_.peek(address, want);
        if (!piece) {
            if (bytes.empty()) co_return std::nullopt;
            break;
        }
        bytes.insert(bytes.end(), piece->begin(), piece->end());
        if (piece->size() < want || address.offset + piece->size() > 0xFFFF) break;
        address = wire::FarAddress{static_cast<uint16_t>(address.offset + piece->size()), address.segment};
    }
    co_return bytes;
}

Async<bool> TaskMemory::write(wire::FarAddress address, Bytes bytes) {
    if (address.segment >= wire::kHostSegmentFirst && address.segment <= wire::kHostSegmentLast) {
        uint8_t* target = region_.at(address, bytes.size());
        if (target == nullptr) co_return false;
        if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
        co_return true;
    }
    if (address.segment < wire::kDoorSegmentFirst) co_return false;
    if (address.offset + bytes.size() > 0x10000) co_return false;
    if (bytes.empty()) co_return true;  // as a read of nothing: no window needed
    if (link_.in_place()) {
        bool refused_by_kernel = false;
        const bool written = link_.write_in_place(address, bytes, refused_by_kernel);
        if (!refused_by_kernel) co_return written;
    }
    for (size_t done = 0; done < bytes.size();) {
        const size_t piece = std::min(wire::kMaxPayload, bytes.size() - done);
        const wire::FarAddress at{static_cast<uint16_t>(address.offset + done), address.segment};
        Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                   bytes.begin() + static_cast<std::ptrdiff_t>(done + piece));
        if (!(co_await link_.poke(at, std::move(part)))) co_return false;
        done += piece;
    }
    co_return true;
}

}  // namespace sim
