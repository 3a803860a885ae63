// The wire between the door and marrick-sim: one SOCK_SEQPACKET Unix socket per door.
//
// marrick-sim starts the door with the socket's descriptor in kLinkFdVariable and the
// descriptor of the host's shared region (a memory file, mapped read-write by both) in
// kSharedFdVariable. A door started without them is a door without a host.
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
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registers.h"

namespace wire {

constexpr const char* kLinkFdVariable = "MARRICK_LINK_FD";
constexpr const char* kSharedFdVariable = "MARRICK_SHARED_FD";

// The door's DOS drives (platform/dos_names.h). MARRICK_DRIVE_C=/srv/bbs: drive C: is that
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
    uint16_t segment = 0;   // Peek, Poke: the far address
    uint16_t offset = 0;
    uint16_t length = 0;    // Peek: bytes wanted; Poke, PeekData: bytes that follow
    uint16_t status = 0;    // PeekData, PokeDone: kLinkOk or kLinkRefused
    platform::Registers regs{};  // Interrupt, Reply
};

static_assert(sizeof(Header) == 28, "the link header is sent as raw bytes");

struct Message {
    Header header;
    uint8_t payload[kMaxPayload];
};

}  // namespace wire
