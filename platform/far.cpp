/*
 * Gives door buffers 16-bit far addresses and turns far addresses back into pointers. far_of
 * records a buffer in a window table, where the segment selects the window and the offset counts
 * from its base; door_memory and door_window_remaining look the address up again. Host addresses
 * are separate: they index one shared region, which must be set before host_memory can resolve
 * them.
 */
#include "platform/door_state.h"
#include "platform/far.h"

#include <cstddef>
#include <cstdint>

#include "platform/link_protocol.h"

namespace platform {

namespace {

struct Window {
    const uint8_t* base = nullptr;
    size_t length = 0;
};

struct WindowTable {
    Window windows[kDoorWindowCount];
    int next_reuse = 0;
    uint8_t* host_base = nullptr;
    size_t host_size = 0;
};

// The machine reads the windows in place, as wire::WindowEntry.
static_assert(sizeof(Window) == sizeof(wire::WindowEntry) && offsetof(Window, base) == offsetof(wire::WindowEntry, base) &&
                  offsetof(Window, length) == offsetof(wire::WindowEntry, length) && sizeof(void*) == 8 &&
                  sizeof(size_t) == 8,
              "a window is laid out as the machine reads it");

WindowTable table;
const platform::StateRecord table_record{table};

uint16_t segment_of(int index) { return static_cast<uint16_t>(kDoorSegmentFirst + index); }

}  // namespace

// The length is cut silently at the window limit, so bytes beyond it cannot be reached through the
// returned address.
FarAddress far_of(const void* pointer, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    if (length > kDoorWindowMaxLength) length = kDoorWindowMaxLength;
    const auto wanted = reinterpret_cast<uintptr_t>(bytes);
    for (int i = 0; i < kDoorWindowCount; ++i) {
        const Window& w = table.windows[i];
        if (w.base == nullptr) continue;
        const auto start = reinterpret_cast<uintptr_t>(w.base);
        // The whole request must fit: in a 100-byte window, 60 bytes from 40 on reuse it with
        // offset 40, but 61 bytes do not.
        if (wanted >= start && wanted - start + length <= w.length) {
            return FarAddress{static_cast<uint16_t>(wanted - start), segment_of(i)};
        }
    }
    int slot = -1;
    for (int i = 0; i < kDoorWindowCount; ++i) {
        // Windows fill from the front, so a window with the same base is met before an empty one
        // and is replaced in place with the new length, keeping its segment.
        if (table.windows[i].base == bytes || table.windows[i].base == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        // With the table full, windows are taken over in turn. The segment then stands for the new
        // buffer, so far addresses are for prompt use, not for keeping.
        slot = table.next_reuse;
        table.next_reuse = (table.next_reuse + 1) % kDoorWindowCount;
    }
    table.windows[slot] = Window{bytes, length};
    return FarAddress{0, segment_of(slot)};
}

uint8_t* door_memory(FarAddress address, size_t length) {
    if (address.segment < kDoorSegmentFirst) return nullptr;
    const int index = address.segment - kDoorSegmentFirst;
    if (index >= kDoorWindowCount) return nullptr;
    const Window& w = table.windows[index];
    if (w.base == nullptr || address.offset + length > w.length) return nullptr;
    // The machine writes into door buffers through this pointer; every window was handed out
    // for a door buffer that the door lets the machine change while it waits.
    return const_cast<uint8_t*>(w.base) + address.offset;
}

// Lets a reader clip its length to the window's end, where door_memory would refuse the whole
// range.
size_t door_window_remaining(FarAddress address) {
    if (address.segment < kDoorSegmentFirst) return 0;
    const int index = address.segment - kDoorSegmentFirst;
    if (index >= kDoorWindowCount) return 0;
    const Window& w = table.windows[index];
    if (w.base == nullptr || address.offset >= w.length) return 0;
    return w.length - address.offset;
}

uint8_t* host_memory(FarAddress address, size_t length) {
    if (address.segment < kHostSegmentFirst || address.segment > kHostSegmentLast) return nullptr;
    // Real-mode arithmetic: two segments past the first with offset 5 is byte 37. Different pairs
    // can name one byte, unlike door segments, which each select a window.
    const size_t linear = static_cast<size_t>(address.segment - kHostSegmentFirst) * 16 +
                          address.offset;
    if (table.host_base == nullptr || linear + length > table.host_size) return nullptr;
    return table.host_base + linear;
}

// Keeps the pointer without owning it; a null base makes host_memory refuse every address.
void set_host_region(uint8_t* base, size_t size) {
    table.host_base = base;
    table.host_size = size;
}

const void* door_window_table(size_t& count) {
    count = kDoorWindowCount;
    return table.windows;
}

// Makes all door addresses handed out so far unresolvable; the host region stays set.
void reset_door_windows() {
    for (Window& w : table.windows) w = Window{};
    table.next_reuse = 0;
}

}  // namespace platform
