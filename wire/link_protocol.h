// The wire between the door and marrick-sim: one SOCK_SEQPACKET Unix socket per door, and
// beside it an exchange slot in memory that only the door and marrick-sim map.
//
// marrick-sim starts the door with the socket's descriptor in kLinkFdVariable and the
// descriptor of the host's shared region (a memory file, mapped read-write by both) in
// kSharedFdVariable. A door started without them is a door without a host. A door that is also
// given kExchangeFdVariable and kWakeFdVariable sends its messages through the slot instead of
// the socket (ExchangeSlot, below); the socket then only tells marrick-sim that the door has
// gone, when it closes. Either way the messages are the same.
//
// Each raise is one exchange. The door sends an Interrupt message with the registers and then
// serves Peek and Poke messages until the Reply with the final registers arrives:
//
//   door -> sim   Interrupt  vector, registers
//   sim  -> door  Peek       far address, length        door -> sim  PeekData  status, bytes
//   sim  -> door  Poke       far address, bytes         door -> sim  PokeDone  status
//   sim  -> door  Reply      registers
//
// The door answers Peek and Poke only at door far addresses inside a window it handed out;
// anything else gets status kLinkRefused and no bytes. A Peek that runs past the end of its
// window is answered with the bytes up to the window's end (PeekData's length says how many),
// so the machine can read a zero-terminated text of unknown length in a few large pieces. A Poke
// that does not fit its window whole is refused and writes nothing.
//
// The machine may read and write the door's windows in place instead (process_vm_readv and
// process_vm_writev: marrick-sim is the door's parent), with no message and no work by the door.
// It finds them in the door's window table, whose address the door publishes in its slot (and
// reads the table again only when the slot's window_generation has moved); the same rules hold
// (inside a window, a read up to its end, a write whole or not at all; an access of no bytes
// needs no window). Peek and Poke stay for a host that the kernel does not let read another
// process's memory.
//
// An Interrupt for a send (kernel service 11) carries a copy of the frame it names, the CX bytes
// at DS:SI, when they lie in one window and fit one payload: the Interrupt's segment and offset
// are their far address and its length their count (0: no copy). The door cannot change them
// before the Reply, so a host that reads in place takes the frame from there, after the same
// checks against the window table, instead of with a system call; one that reads by messages
// ignores it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wire/registers.h"

namespace wire {

constexpr const char* kLinkFdVariable = "MARRICK_LINK_FD";
constexpr const char* kSharedFdVariable = "MARRICK_SHARED_FD";
// The door's exchange slot (a memory file holding one ExchangeSlot), and the host's wake-up
// (an eventfd that a door writes when the host sleeps).
constexpr const char* kExchangeFdVariable = "MARRICK_EXCHANGE_FD";
constexpr const char* kWakeFdVariable = "MARRICK_WAKE_FD";
// Where in the shared region the serial ports' status words lie (a byte offset, even): one
// 16-bit word for each port 0 .. kPortStatusCount - 1, kept by the machine, which is what int 14h
// service 03h answers. A door may read a port's word there in place of the call.
constexpr const char* kPortStatusVariable = "MARRICK_PORT_STATUS";
constexpr int kPortStatusCount = 65;

// Where in the shared region the machine's clock lies (a byte offset, a multiple of 8): one
// SharedClock, kept by the machine, from which a door reads the DOS date and time (int 21h 2Ah
// and 2Ch) in place of the call. Absent when the machine's clock does not run on the system's
// monotonic clock: then the machine answers those calls.
constexpr const char* kClockVariable = "MARRICK_CLOCK";

// The machine's clock, as the machine itself reads it: its microseconds now are
//   base_micros + floor(double(CLOCK_MONOTONIC now in ns - real_start_ns) / 1000 * rate)
// with `rate` the double whose bits `rate_bits` holds (--clock-rate), in microseconds of local
// wall time from 1 January 1970 taken as UTC. The machine rewrites it when its clock jumps (a
// script's @clock): `sequence` is odd while it does, and a reader that saw it odd, or saw it move
// while it read, reads again. Every field is read and written whole, as an atomic word.
struct SharedClock {
    uint32_t sequence = 0;
    uint32_t unused = 0;
    int64_t base_micros = 0;
    int64_t real_start_ns = 0;
    uint64_t rate_bits = 0;
};

static_assert(sizeof(SharedClock) == 32, "the clock's layout is shared by the machine and its doors");

// The door's DOS drives (door/platform/dos_names.h). MARRICK_DRIVE_C=/srv/bbs: drive C: is that
// Linux directory (absolute); a letter without its variable is no drive at all.
constexpr const char kDriveVariablePrefix[] = "MARRICK_DRIVE_";
// The current drive's letter.
constexpr const char kCurrentDriveVariable[] = "MARRICK_CURRENT_DRIVE";
// The current directory below the current drive's root, as Linux names joined by '/'; empty at
// the root. The door's own working directory is that directory.
constexpr const char kCurrentDirVariable[] = "MARRICK_CURRENT_DIR";

// The machine's DOS services report a failed close for the file of this DOS name (its last
// part, case ignored) once it is closed: a fault the machine injects.
constexpr const char kFailCloseVariable[] = "MARRICK_FAIL_CLOSE";

enum class Op : uint16_t {
    Interrupt = 1,
    Reply = 2,
    Peek = 3,
    PeekData = 4,
    Poke = 5,
    PokeDone = 6,
};

constexpr uint16_t kLinkOk = 0;
constexpr uint16_t kLinkRefused = 1;

// The most bytes one Peek or Poke carries; longer transfers are split by the machine. 4096 is a
// page: big enough that a bulk text of a whole screen goes in one piece.
constexpr size_t kMaxPayload = 4096;

struct Header {
    uint16_t op = 0;        // an Op
    uint16_t vector = 0;    // Interrupt: the vector raised
    uint16_t segment = 0;   // Peek, Poke (and an Interrupt's copy): the far address
    uint16_t offset = 0;
    uint16_t length = 0;    // Peek: bytes wanted; Poke, PeekData, Interrupt: bytes that follow
    uint16_t status = 0;    // PeekData, PokeDone: kLinkOk or kLinkRefused
    wire::Registers regs{};  // Interrupt, Reply
};

static_assert(sizeof(Header) == 28, "the link header is sent as raw bytes");

struct Message {
    Header header;
    uint8_t payload[kMaxPayload];
};

// One entry of the door's window table, as the door keeps it and the machine reads it: the
// window's first byte in the door's memory (0: no window) and its length in bytes. Far segment
// kDoorSegmentFirst + i is entry i.
struct WindowEntry {
    uint64_t base = 0;
    uint64_t length = 0;
};

// The exchange slot. `turn` says whose the message buffers are: the door's (kTurnDoor: the door
// runs, or writes its next message), a message for the host in `to_host`, or one for the door in
// `to_door`. Each side writes its message and then hands the turn over; nobody touches a buffer
// while the turn is the other side's.
//
// A door that waits spins on `turn` for a short while, then sleeps on it (a futex) with
// `door_sleeps` set; the host wakes it only then. The host sleeps in poll with `host_sleeps` set
// in every slot; a door that hands a message over meanwhile writes the wake eventfd. Each side
// sets its flag before it looks at `turn` for the last time, and the other looks at the flag after
// it hands the turn over, so no wake-up is lost (both in sequentially consistent order).
constexpr uint32_t kTurnDoor = 0;
constexpr uint32_t kTurnHost = 1;     // to_host holds a message
constexpr uint32_t kTurnToDoor = 2;   // to_door holds a message
//
// A door asleep in its slot wakes by itself after a while (to look at its socket). Such a wait
// that runs out and finds its answer already there was a wake-up the host did not give: the door
// counts those in `wakeups_missed`, for the host to show (--stats) and the tests to require none.
struct ExchangeSlot {
    std::atomic<uint32_t> turn{kTurnDoor};
    std::atomic<uint32_t> door_sleeps{0};
    std::atomic<uint32_t> host_sleeps{0};
    uint32_t window_count = 0;  // entries of the door's window table
    uint64_t window_table = 0;  // its address in the door's memory (0: none published)
    // The process whose memory that is. The host reads in place only a door that is the process
    // it started (not one started through a shell, say): any other gets the messages.
    int32_t door_pid = 0;
    // Moves whenever the door changes its window table or publishes itself anew (a process of
    // the door's that is not the one that published last), before the interrupt that may use
    // the change: the host reads the table again only when this word is not what it was at its
    // last read of it.
    uint32_t window_generation = 0;
    std::atomic<uint32_t> wakeups_missed{0};
    uint32_t to_host_length = 0;  // bytes of to_host, its header included
    uint32_t to_door_length = 0;
    Message to_host{};
    Message to_door{};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the slot's words are shared across processes");
// Both programs map the same bytes: the layout is pinned here, once.
static_assert(offsetof(ExchangeSlot, window_count) == 12 && offsetof(ExchangeSlot, window_table) == 16 &&
                  offsetof(ExchangeSlot, door_pid) == 24 && offsetof(ExchangeSlot, window_generation) == 28 &&
                  offsetof(ExchangeSlot, wakeups_missed) == 32 && offsetof(ExchangeSlot, to_host_length) == 36 &&
                  offsetof(ExchangeSlot, to_host) == 44 && sizeof(ExchangeSlot) == 8296,
              "the exchange slot is laid out as both sides map it");

}  // namespace wire
