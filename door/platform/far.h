// The door's far addresses: windows on its own memory for the machine, and the host's shared
// region. What a far address is, as both sides read it, is in wire/far_address.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/far_address.h"

namespace platform {

// Every buffer the door ever hands to the machine is a field of a static record; the door's
// far_of callers name fewer than twenty distinct buffers. When all 32 windows are open, the next
// new one takes the place of the oldest that no frame in flight holds; a frame names at most
// six buffers at once, so a free one is always there. Should none be, the door reports it and
// ends with 1: a window is never taken from under a frame.
constexpr int kDoorWindowCount = 32;
// A window is addressed by a 16-bit offset.
constexpr size_t kDoorWindowMaxLength = 0xFFFF;

// The far address of `length` bytes of door memory at `pointer`. Reuses a window that already
// covers the bytes; otherwise opens a new one based at `pointer`. `length` above
// kDoorWindowMaxLength is cut to it.
wire::FarAddress far_of(const void* pointer, size_t length);

// As far_of, and the window is held: it stays the window of these bytes until released, however
// many other windows are opened meanwhile. A frame that names door memory holds each window it
// names from before it is built until its exchange with the host is done.
wire::FarAddress far_of_held(const void* pointer, size_t length);
// Holds or releases the window that a door far address lies in; holds nest. A host address, or
// one outside every window, holds nothing.
void hold_window(wire::FarAddress address);
void release_window(wire::FarAddress address);

// Told, before the door ends with 1, that no window could be had for `length` bytes because
// every one is held; the host link reports it to the host. Without a hook it goes to stderr.
using WindowsGoneHook = void (*)(size_t length);
void set_windows_gone_hook(WindowsGoneHook hook);

// Door memory behind a door far address, or nullptr when [address, address + length) is not
// inside one window handed out by far_of.
uint8_t* door_memory(wire::FarAddress address, size_t length);

// Bytes from a door far address to the end of its window: how much of a read that runs past the
// window the machine may still be given. 0 when the address is not inside a window handed out.
size_t door_window_remaining(wire::FarAddress address);

// Host shared memory behind a host far address, or nullptr when the range lies outside the
// shared region (or no region is mapped).
uint8_t* host_memory(wire::FarAddress address, size_t length);

// Maps `size` bytes at `base` as the host's shared region (the link does this at start; a
// unit test's fake machine does it with its own buffer).
void set_host_region(uint8_t* base, size_t size);

// The window table itself, as the machine reads it in place (wire::WindowEntry each, entry i
// for segment kDoorSegmentFirst + i): its first entry, and in `count` how many there are.
const void* door_window_table(size_t& count);

// Moves each time a row of the window table changes, so that whoever keeps a copy of the table
// knows when to read it again.
uint32_t door_window_generation();

// Forget every window (unit tests only, between cases).
void reset_door_windows();

}  // namespace platform
