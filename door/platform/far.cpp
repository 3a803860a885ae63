#include "door/platform/door_state.h"
#include "door/platform/far.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "door/platform/program_exit.h"

#include "wire/link_protocol.h"

namespace platform {

namespace {

struct Window {
    const uint8_t* base = nullptr;
    size_t length = 0;
};

// The windows are a plain table of base and length, one row per door segment, so that whoever
// reads door memory on the machine's behalf can find a window's bytes from this table alone.
// The hold counts are kept beside it: a held window is named by a frame still in flight.
struct WindowTable {
    Window windows[kDoorWindowCount];
    uint16_t holds[kDoorWindowCount] = {};
    int next_reuse = 0;
    uint32_t generation = 0;  // moves with every change of a row of `windows`
    uint8_t* host_base = nullptr;
    size_t host_size = 0;
    WindowsGoneHook windows_gone = nullptr;
};

// The machine reads the windows in place, as wire::WindowEntry.
static_assert(sizeof(Window) == sizeof(wire::WindowEntry) && offsetof(Window, base) == offsetof(wire::WindowEntry, base) &&
                  offsetof(Window, length) == offsetof(wire::WindowEntry, length) && sizeof(void*) == 8 &&
                  sizeof(size_t) == 8,
              "a window is laid out as the machine reads it");

WindowTable table;
const platform::StateRecord table_record{table};

uint16_t segment_of(int index) { return static_cast<uint16_t>(wire::kDoorSegmentFirst + index); }

// The window a door far address lies in, or -1.
int index_of(wire::FarAddress address) {
    if (address.segment < wire::kDoorSegmentFirst) return -1;
    const int index = address.segment - wire::kDoorSegmentFirst;
    return index < kDoorWindowCount ? index : -1;
}

// A window that a frame in flight names must never change under the host: the door cannot go
// on without one, and a silent reuse would hand the host some other buffer.
[[noreturn]] void windows_gone(size_t length) {
    if (table.windows_gone != nullptr) table.windows_gone(length);
    char text[96];
    const int n = std::snprintf(text, sizeof text, "paywick: every far window is held; none for %zu bytes\n", length);
    if (n > 0) {
        const ssize_t ignored = write(STDERR_FILENO, text, static_cast<size_t>(n));
        (void)ignored;
    }
    program_exit(1);
}

}  // namespace

wire::FarAddress far_of(const void* pointer, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    if (length > kDoorWindowMaxLength) length = kDoorWindowMaxLength;
    const auto wanted = reinterpret_cast<uintptr_t>(bytes);
    for (int i = 0; i < kDoorWindowCount; ++i) {
        const Window& w = table.windows[i];
        if (w.base == nullptr) continue;
        const auto start = reinterpret_cast<uintptr_t>(w.base);
        if (wanted >= start && wanted - start + length <= w.length) {
            return wire::FarAddress{static_cast<uint16_t>(wanted - start), segment_of(i)};
        }
    }
    int slot = -1;
    for (int i = 0; i < kDoorWindowCount; ++i) {
        const Window& w = table.windows[i];
        if (w.base == nullptr || (w.base == bytes && table.holds[i] == 0)) {
            slot = i;
            break;
        }
    }
    // The next window round the table that no frame in flight names.
    for (int step = 0; slot < 0 && step < kDoorWindowCount; ++step) {
        const int i = (table.next_reuse + step) % kDoorWindowCount;
        if (table.holds[i] == 0) {
            slot = i;
            table.next_reuse = (i + 1) % kDoorWindowCount;
        }
    }
    if (slot < 0) windows_gone(length);
    if (table.windows[slot].base != bytes || table.windows[slot].length != length) ++table.generation;
    table.windows[slot] = Window{bytes, length};
    return wire::FarAddress{0, segment_of(slot)};
}

wire::FarAddress far_of_held(const void* pointer, size_t length) {
    const wire::FarAddress address = far_of(pointer, length);
    hold_window(address);
    return address;
}

void hold_window(wire::FarAddress address) {
    const int index = index_of(address);
    if (index >= 0 && table.windows[index].base != nullptr) ++table.holds[index];
}

void release_window(wire::FarAddress address) {
    const int index = index_of(address);
    if (index >= 0 && table.holds[index] > 0) --table.holds[index];
}

void set_windows_gone_hook(WindowsGoneHook hook) { table.windows_gone = hook; }

uint8_t* door_memory(wire::FarAddress address, size_t length) {
    const int index = index_of(address);
    if (index < 0) return nullptr;
    const Window& w = table.windows[index];
    if (w.base == nullptr || address.offset + length > w.length) return nullptr;
    // The machine writes into door buffers through this pointer; every window was handed out
    // for a door buffer that the door lets the machine change while it waits.
    return const_cast<uint8_t*>(w.base) + address.offset;
}

size_t door_window_remaining(wire::FarAddress address) {
    const int index = index_of(address);
    if (index < 0) return 0;
    const Window& w = table.windows[index];
    if (w.base == nullptr || address.offset >= w.length) return 0;
    return w.length - address.offset;
}

uint8_t* host_memory(wire::FarAddress address, size_t length) {
    if (address.segment < wire::kHostSegmentFirst || address.segment > wire::kHostSegmentLast) return nullptr;
    const size_t linear = static_cast<size_t>(address.segment - wire::kHostSegmentFirst) * 16 +
                          address.offset;
    if (table.host_base == nullptr || linear + length > table.host_size) return nullptr;
    return table.host_base + linear;
}

void set_host_region(uint8_t* base, size_t size) {
    table.host_base = base;
    table.host_size = size;
}

const void* door_window_table(size_t& count) {
    count = kDoorWindowCount;
    return table.windows;
}

uint32_t door_window_generation() { return table.generation; }

void reset_door_windows() {
    for (Window& w : table.windows) w = Window{};
    for (uint16_t& h : table.holds) h = 0;
    table.next_reuse = 0;
    ++table.generation;
}

}  // namespace platform
