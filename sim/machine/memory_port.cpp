/*
 * Builds whole values and texts out of a MemoryPort's partial reads, and writes words through it.
 * Each access is awaited, so the port must outlive the operation.
 */
#include "sim/machine/memory_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wire/host_contract.h"
#include "wire/link_protocol.h"

namespace sim {

Async<std::optional<Bytes>> read_exact(MemoryPort& memory, wire::FarAddress address, size_t length) {
    std::optional<Bytes> bytes = co_await memory.read_some(address, length);
    // A short read counts as a failure, so the caller can index all `length` bytes without
    // checking.
    if (!bytes || bytes->size() != length) co_return std::nullopt;
    co_return bytes;
}

Async<std::optional<std::string>> read_text(MemoryPort& memory, wire::FarAddress address, size_t limit) {
    std::string text;
    while (text.size() < limit) {
        // A far address moves within its segment: a text cannot run past the segment's end.
        const size_t left_in_segment = 0x10000 - address.offset;
        // At offset 0xFFF0, for instance, at most 16 bytes are asked for.
        const size_t want = std::min({wire::kMaxPayload, limit - text.size(), left_in_segment});
        std::optional<Bytes> piece = co_await memory.read_some(address, want);
        if (!piece) {
            // Only a failure on the first piece is reported; a later one ends the text with what
            // has been gathered.
            if (text.empty()) co_return std::nullopt;
            break;
        }
        const auto zero = std::find(piece->begin(), piece->end(), 0);
        text.append(piece->begin(), zero);
        if (zero != piece->end() || piece->size() < want || piece->empty()) break;
        // The piece ended on the segment's last byte, so there is no next offset to move to.
        if (address.offset + piece->size() > 0xFFFF) break;
        address = contract::far_plus(address, piece->size());
    }
    co_return text;
}

Async<bool> write_u16(MemoryPort& memory, wire::FarAddress address, uint16_t value) {
    Bytes bytes(2);
    contract::store_u16(bytes.data(), value);
    co_return co_await memory.write(address, std::move(bytes));
}

std::string far_text(wire::FarAddress address) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", address.segment, address.offset);
    return text;
}

}  // namespace sim
