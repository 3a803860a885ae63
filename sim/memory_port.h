// Far memory as the host reaches it: host segments are the shared region, door segments are the
// door's own memory, read and written over the link while the door is inside an interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/far_address.h"

namespace sim {

class MemoryPort {
public:
    virtual ~MemoryPort() = default;
    // Up to `length` bytes at `address`: fewer when the memory ends first (a door window's end),
    // nothing when the address is refused.
    virtual std::optional<std::vector<uint8_t>> read_some(platform::FarAddress address, size_t length) = 0;
    // All of the bytes, or false (and, for one piece, nothing written).
    virtual bool write(platform::FarAddress address, const uint8_t* bytes, size_t length) = 0;
};

// Exactly `length` bytes, or nothing.
std::optional<std::vector<uint8_t>> read_exact(MemoryPort& memory, platform::FarAddress address, size_t length);
// A zero-terminated text of at most `limit` characters; the text read so far when the memory
// ends without a zero, nothing when the first byte cannot be read.
std::optional<std::string> read_text(MemoryPort& memory, platform::FarAddress address, size_t limit);
bool write_u16(MemoryPort& memory, platform::FarAddress address, uint16_t value);

std::string far_text(platform::FarAddress address);  // "SSSS:OOOO"

}  // namespace sim
