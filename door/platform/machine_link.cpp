// The real machine: every raise goes to marrick-sim over the link that it handed the door at
// start (wire/link_protocol.h). A door started without the link has no host and answers
// as DOS alone would.
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "door/platform/clock.h"
#include "door/platform/far.h"
#include "wire/host_contract.h"
#include "wire/link_protocol.h"
#include "door/platform/raise.h"
#include "door/platform/program_exit.h"

namespace platform {

namespace {

// How long a door waiting for its machine spins on the slot's turn before it sleeps: most
// answers come within a few microseconds, and a sleep and a wake-up cost tens of them here. A
// door whose answers keep coming late (a host busy with many doors, a wait for the caller) spins
// half as long each time, down to a microsecond, so that it does not take a processor from the
// host it waits for; an answer within the spin brings the whole spin back.
constexpr int64_t kSpinNanos = 20000;
constexpr int64_t kLeastSpinNanos = 1000;
// An answer later than this is late: the host had other doors to serve, or the door waits for
// its caller. One that comes sooner after a sleep was a host that had to be woken.
constexpr int64_t kLateAnswerNanos = 100000;
// A door asleep in its slot looks at its socket this often, so that it learns of a machine that
// died without a word.
constexpr time_t kSleepCheckSeconds = 1;

struct LinkState {
    bool started = false;
    int link_fd = -1;  // -1: no host
    // The exchange slot and the host's wake-up; nullptr: every message goes on the socket.
    wire::ExchangeSlot* slot = nullptr;
    int wake_fd = -1;
    int64_t spin_nanos = kSpinNanos;
    // The window table's generation (door/platform/far.h) as the slot last told the host of it.
    uint32_t published_windows = 0;
    // The ports' status words in the shared region; nullptr: 03h goes to the machine.
    const uint16_t* port_status = nullptr;
    // The machine's clock in the shared region; nullptr: 2Ah and 2Ch go to the machine.
    const wire::SharedClock* clock = nullptr;
    // One message each way is in flight at a time (the machine waits for each answer), and a
    // wire::Message holds the largest the protocol sends: a header and one full payload.
    wire::Message incoming{};
    wire::Message outgoing{};
};

LinkState link_state;

// A descriptor number from the environment, or -1 when it is absent or not a plain number.
int descriptor_from_environment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return -1;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > 1000000) return -1;
    }
    return static_cast<int>(value);
}

[[noreturn]] void machine_gone(const char* why) {
    // The door cannot go on without its machine; stderr is the only place left to say so.
    static const char prefix[] = "paywick: the machine is gone: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = write(STDERR_FILENO, why, std::strlen(why));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    program_exit(1);
}

void start_link() {
    link_state.started = true;
    const int link_fd = descriptor_from_environment(wire::kLinkFdVariable);
    const int shared_fd = descriptor_from_environment(wire::kSharedFdVariable);
    if (link_fd < 0 || shared_fd < 0) return;
    struct stat status {};
    if (fstat(shared_fd, &status) != 0 || status.st_size <= 0) machine_gone("no shared region");
    const size_t size = static_cast<size_t>(status.st_size);
    void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, shared_fd, 0);
    if (region == MAP_FAILED) machine_gone("the shared region cannot be mapped");
    set_host_region(static_cast<uint8_t*>(region), size);
    link_state.link_fd = link_fd;
    const int status_offset = descriptor_from_environment(wire::kPortStatusVariable);
    if (status_offset >= 0 && status_offset % 2 == 0 &&
        static_cast<size_t>(status_offset) + wire::kPortStatusCount * 2 <= size) {
        link_state.port_status = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(region) + status_offset);
    }
    const int clock_offset = descriptor_from_environment(wire::kClockVariable);
    if (clock_offset >= 0 && clock_offset % 8 == 0 &&
        static_cast<size_t>(clock_offset) + sizeof(wire::SharedClock) <= size) {
        link_state.clock = reinterpret_cast<const wire::SharedClock*>(static_cast<uint8_t*>(region) + clock_offset);
    }
    const int exchange_fd = descriptor_from_environment(wire::kExchangeFdVariable);
    const int wake_fd = descriptor_from_environment(wire::kWakeFdVariable);
    if (exchange_fd < 0 || wake_fd < 0) return;
    void* slot = mmap(nullptr, sizeof(wire::ExchangeSlot), PROT_READ | PROT_WRITE, MAP_SHARED, exchange_fd, 0);
    if (slot == MAP_FAILED) return;  // the socket still carries everything
    link_state.slot = static_cast<wire::ExchangeSlot*>(slot);
    link_state.wake_fd = wake_fd;
    size_t count = 0;
    link_state.slot->door_pid = static_cast<int32_t>(getpid());
    link_state.slot->window_table = reinterpret_cast<uintptr_t>(door_window_table(count));
    link_state.slot->window_count = static_cast<uint32_t>(count);
    link_state.published_windows = door_window_generation();
}

// Before an interrupt goes through the slot: the host, which keeps a copy of the window table,
// reads it again only when the slot's generation has moved, so it moves with every change of the
// table. A process forked from the door inherits the slot with its parent's number in it, and the
// host must never read one process's memory at another's addresses: whichever process raises
// puts its own number there first (the host serves any but the one it started with messages).
void publish_windows() {
    wire::ExchangeSlot& slot = *link_state.slot;
    const int32_t pid = static_cast<int32_t>(getpid());
    const uint32_t windows = door_window_generation();
    if (pid == slot.door_pid && windows == link_state.published_windows) return;
    slot.door_pid = pid;
    link_state.published_windows = windows;
    ++slot.window_generation;
}

// A send's frame goes with its Interrupt (wire/link_protocol.h): the host that reads in place
// then reads it from the message, not with a system call of its own. The bytes handed over.
size_t hand_over_frame(uint8_t vector, const wire::Registers& regs, wire::Header& request) {
    if (vector != wire::kVectorKernel || wire::high_byte(regs.ax) != contract::kSend || regs.cx == 0 ||
        regs.cx > wire::kMaxPayload) {
        return 0;
    }
    const wire::FarAddress frame{regs.si, regs.ds};
    const uint8_t* bytes = door_memory(frame, regs.cx);
    if (bytes == nullptr) return 0;  // the host finds out for itself what is wrong with it
    std::memcpy(link_state.outgoing.payload, bytes, regs.cx);
    request.segment = frame.segment;
    request.offset = frame.offset;
    request.length = regs.cx;
    return regs.cx;
}

// Without a host the machine is DOS alone: the local clock and nothing else. The presence query
// comes back as it went, and an unchanged AX is not the host's signature.
void raise_without_host(uint8_t vector, wire::Registers& regs) {
    if (vector != wire::kVectorDos) return;
    const uint8_t function = wire::high_byte(regs.ax);
    if (function != wire::kDosGetDate && function != wire::kDosGetTime) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    if (function == wire::kDosGetTime) {
        regs.cx = wire::make_word(static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min));
        regs.dx = wire::make_word(static_cast<uint8_t>(local.tm_sec),
                            static_cast<uint8_t>(now.tv_nsec / 10000000));
    } else {
        regs.cx = static_cast<uint16_t>(local.tm_year + 1900);
        regs.dx = wire::make_word(static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday));
        regs.ax = wire::make_word(wire::high_byte(regs.ax), static_cast<uint8_t>(local.tm_wday));
    }
}

int64_t monotonic_nanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The machine's microseconds now, computed as the machine computes them, from what it keeps in
// the shared region; read again if the machine rewrote it meanwhile.
int64_t shared_clock_micros(const wire::SharedClock& clock) {
    for (;;) {
        // Each field acquired, so the count's second reading comes after all three.
        const uint32_t before = __atomic_load_n(&clock.sequence, __ATOMIC_ACQUIRE);
        const int64_t base = __atomic_load_n(&clock.base_micros, __ATOMIC_ACQUIRE);
        const int64_t start = __atomic_load_n(&clock.real_start_ns, __ATOMIC_ACQUIRE);
        const uint64_t rate_bits = __atomic_load_n(&clock.rate_bits, __ATOMIC_ACQUIRE);
        if ((before & 1) != 0 || __atomic_load_n(&clock.sequence, __ATOMIC_RELAXED) != before) continue;
        double rate = 0;
        std::memcpy(&rate, &rate_bits, sizeof rate);
        return base + static_cast<int64_t>(std::floor(static_cast<double>(monotonic_nanos() - start) / 1000.0 * rate));
    }
}

// int 21h 2Ah and 2Ch from the machine's clock, with the registers the machine would set.
void answer_clock(uint8_t function, wire::Registers& regs) {
    DosDate date;
    DosTime time;
    dos_date_and_time_of(shared_clock_micros(*link_state.clock), date, time);
    if (function == wire::kDosGetTime) {
        regs.cx = wire::make_word(time.hour, time.minute);
        regs.dx = wire::make_word(time.second, time.hundredths);
    } else {
        regs.cx = date.year;
        regs.dx = wire::make_word(date.month, date.day);
        regs.ax = wire::make_word(function, date.day_of_week);
    }
}

// The socket says whether the machine is still there: it closes when marrick-sim ends or gives
// up on the door.
void check_machine_there() {
    pollfd watch{link_state.link_fd, POLLIN, 0};
    if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR)) != 0) machine_gone("the link was closed");
}

void hand_to_host(size_t size) {
    wire::ExchangeSlot& slot = *link_state.slot;
    std::memcpy(&slot.to_host, &link_state.outgoing, size);
    slot.to_host_length = static_cast<uint32_t>(size);
    slot.turn.store(wire::kTurnHost);
    if (slot.host_sleeps.load() != 0) {
        const uint64_t one = 1;
        ssize_t ignored = write(link_state.wake_fd, &one, sizeof one);
        (void)ignored;  // a full counter is a host that will wake anyway
    }
}

// The next message for the door: a short spin, then sleep on the turn word until the host
// hands it over.
ssize_t take_from_host() {
    wire::ExchangeSlot& slot = *link_state.slot;
    const int64_t spun = link_state.spin_nanos;
    const int64_t spin_until = monotonic_nanos() + spun;
    int spins = 0;
    link_state.spin_nanos = kSpinNanos;
    while (slot.turn.load() != wire::kTurnToDoor) {
        if (++spins % 64 != 0) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            continue;
        }
        if (monotonic_nanos() < spin_until) continue;
        slot.door_sleeps.store(1);
        for (uint32_t turn = slot.turn.load(); turn != wire::kTurnToDoor; turn = slot.turn.load()) {
            const timespec limit{kSleepCheckSeconds, 0};
            const bool ran_out = syscall(SYS_futex, &slot.turn, FUTEX_WAIT, turn, &limit, nullptr, 0) != 0 &&
                                 errno == ETIMEDOUT;
            if (slot.turn.load() != wire::kTurnToDoor) {
                check_machine_there();
            } else if (ran_out) {
                slot.wakeups_missed.fetch_add(1);  // the answer came, its wake-up did not
            }
        }
        slot.door_sleeps.store(0);
        // An answer that came soon after the spin was a host waking up: the spin stays.
        if (monotonic_nanos() - (spin_until - spun) > kLateAnswerNanos) {
            link_state.spin_nanos = spun / 2 > kLeastSpinNanos ? spun / 2 : kLeastSpinNanos;
        }
        break;
    }
    size_t size = slot.to_door_length;
    if (size > sizeof link_state.incoming) size = sizeof link_state.incoming;
    std::memcpy(&link_state.incoming, &slot.to_door, size);
    slot.turn.store(wire::kTurnDoor);
    if (size < sizeof(wire::Header)) return -1;
    return static_cast<ssize_t>(size - sizeof(wire::Header));
}

void send_message(size_t payload_length) {
    const size_t size = sizeof(wire::Header) + payload_length;
    if (link_state.slot != nullptr) {
        hand_to_host(size);
        return;
    }
    for (;;) {
        const ssize_t sent = send(link_state.link_fd, &link_state.outgoing, size, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(size)) return;
        if (sent < 0 && errno == EINTR) continue;
        machine_gone("the link cannot be written");
    }
}

// The bytes of a received message beyond its header, or -1 when it is broken.
ssize_t receive_message() {
    if (link_state.slot != nullptr) return take_from_host();
    for (;;) {
        const ssize_t got = recv(link_state.link_fd, &link_state.incoming, sizeof link_state.incoming, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) machine_gone("the link was closed");
        if (got < 0) machine_gone("the link cannot be read");
        if (static_cast<size_t>(got) < sizeof(wire::Header)) return -1;
        return got - static_cast<ssize_t>(sizeof(wire::Header));
    }
}

// A read of door memory: the bytes up to the end of the window at most, so that the machine can
// read a text of unknown length in large pieces; anything outside a window is refused.
void answer_peek() {
    const wire::Header& asked = link_state.incoming.header;
    const wire::FarAddress address{asked.offset, asked.segment};
    size_t length = asked.length;
    if (length > wire::kMaxPayload) length = wire::kMaxPayload;
    const size_t remaining = door_window_remaining(address);
    if (length > remaining) length = remaining;
    wire::Header& answer = link_state.outgoing.header;
    answer = wire::Header{};
    answer.op = static_cast<uint16_t>(wire::Op::PeekData);
    answer.segment = asked.segment;
    answer.offset = asked.offset;
    const uint8_t* bytes = remaining == 0 ? nullptr : door_memory(address, length);
    if (bytes == nullptr) {
        answer.status = wire::kLinkRefused;
        send_message(0);
        return;
    }
    std::memcpy(link_state.outgoing.payload, bytes, length);
    answer.status = wire::kLinkOk;
    answer.length = static_cast<uint16_t>(length);
    send_message(length);
}

// A write of door memory: all of it inside one window, or nothing.
void answer_poke(size_t payload_length) {
    const wire::Header& asked = link_state.incoming.header;
    const wire::FarAddress address{asked.offset, asked.segment};
    uint8_t* bytes = nullptr;
    if (asked.length == payload_length) bytes = door_memory(address, asked.length);
    if (bytes != nullptr) std::memcpy(bytes, link_state.incoming.payload, asked.length);
    wire::Header& answer = link_state.outgoing.header;
    answer = wire::Header{};
    answer.op = static_cast<uint16_t>(wire::Op::PokeDone);
    answer.segment = asked.segment;
    answer.offset = asked.offset;
    answer.status = bytes != nullptr ? wire::kLinkOk : wire::kLinkRefused;
    send_message(0);
}

}  // namespace

// One raise is one exchange: the Interrupt goes out, then the machine may read and write door
// memory (Peek, Poke) until its Reply brings the registers back.
void raise(uint8_t vector, wire::Registers& regs) {
    if (!link_state.started) start_link();
    if (link_state.link_fd < 0) {
        raise_without_host(vector, regs);
        return;
    }
    // A port's status is the machine's state, kept where the door can read it.
    if (vector == wire::kVectorSerial && wire::high_byte(regs.ax) == wire::kSerialStatusService && link_state.port_status != nullptr &&
        regs.dx < wire::kPortStatusCount) {
        regs.ax = __atomic_load_n(&link_state.port_status[regs.dx], __ATOMIC_ACQUIRE);
        return;
    }
    // So are the machine's date and time.
    if (vector == wire::kVectorDos && link_state.clock != nullptr &&
        (wire::high_byte(regs.ax) == wire::kDosGetDate || wire::high_byte(regs.ax) == wire::kDosGetTime)) {
        answer_clock(wire::high_byte(regs.ax), regs);
        return;
    }
    wire::Header& request = link_state.outgoing.header;
    request = wire::Header{};
    request.op = static_cast<uint16_t>(wire::Op::Interrupt);
    request.vector = vector;
    request.regs = regs;
    if (link_state.slot != nullptr) publish_windows();
    send_message(hand_over_frame(vector, regs, request));
    for (;;) {
        const ssize_t payload_length = receive_message();
        if (payload_length < 0) continue;
        switch (static_cast<wire::Op>(link_state.incoming.header.op)) {
            case wire::Op::Peek:
                answer_peek();
                break;
            case wire::Op::Poke:
                answer_poke(static_cast<size_t>(payload_length));
                break;
            case wire::Op::Reply:
                regs = link_state.incoming.header.regs;
                return;
            default:
                // Nothing else is sent to a door; a stray message is not answered.
                break;
        }
    }
}

}  // namespace platform
