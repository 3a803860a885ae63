// Views of the one frame buffer of HostLink: the ordinary frame's fields and its far address.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "door/link/bounded_text.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/platform/far.h"

namespace host {

// Room for a zero-terminated text in the frame buffer after the four header bytes: 1199
// characters and the zero.
constexpr size_t kFrameTextRoom = contract::message::kFrameBufferSize - contract::message::kText;

inline uint16_t frame_type() { return contract::load_u16(link.frame_buffer + contract::message::kType); }
inline void set_frame_type(uint16_t type) {
    contract::store_u16(link.frame_buffer + contract::message::kType, type);
}
inline void set_frame_node(uint16_t node) {
    contract::store_u16(link.frame_buffer + contract::message::kNode, node);
}
inline char* frame_text() {
    return reinterpret_cast<char*>(link.frame_buffer + contract::message::kText);
}
// The whole buffer is one window: the machine may write a received frame anywhere in it.
inline wire::FarAddress frame_address() {
    return platform::far_of(link.frame_buffer, sizeof link.frame_buffer);
}

// Length of the text of a received frame: a frame from the host may fill the buffer without a
// zero, so the text never runs past the buffer's end.
inline size_t received_text_length() { return bounded_length(frame_text(), kFrameTextRoom); }

// Formats into the frame's text, cut to its room if need be; returns the whole formatted
// length, which may be more than the frame holds (0, with an empty text, on a format error).
size_t format_frame_text(const char* format, va_list args);

}  // namespace host
