// Far memory as the host reaches it: host segments are the shared region, door segments are the
// door's own memory, read and written over the link while the door is inside an interrupt. A
// door's memory answers later (its door must answer over the link), so every access is an Async
// operation; the shared region answers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/far_address.h"
#include "sim/base/async.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

class MemoryPort {
public:
    virtual ~MemoryPort() = default;
    // Up to `length` bytes at `address`: fewer when the memory ends first (a door window's end),
    // nothing when the address is refused.
    virtual Async<std::optional<Bytes>> read_some(wire::FarAddress address, size_t length) = 0;
    // All of the bytes, or false (and, for one piece, nothing written).
    virtual Async<bool> write(wire::FarAddress address, Bytes bytes) = 0;
};

// Exactly `length` bytes, or nothing.
Async<std::optional<Bytes>> read_exact(MemoryPort& memory, wire::FarAddress address, size_t length);
// A zero-terminated text of at most `limit` characters; the text read so far when the memory
// ends without a zero, nothing when the first byte cannot be read.
Async<std::optional<std::string>> read_text(MemoryPort& memory, wire::FarAddress address, size_t limit);
Async<bool> write_u16(MemoryPort& memory, wire::FarAddress address, uint16_t value);

std::string far_text(wire::FarAddress address);  // "SSSS:OOOO"

}  // namespace sim
