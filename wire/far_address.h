// Far addresses: a 16-bit segment and a 16-bit offset, as the host and its frames know them.
//
// Segments come in two kinds:
//  - host segments (kHostSegmentFirst and up) address the shared region that marrick-sim
//    creates and hands to the door: linear = (segment - kHostSegmentFirst) * 16 + offset,
//    as in real mode. The user table, the port table and the task table live there.
//  - door segments (kDoorSegmentFirst and up) are windows on the door's own memory, handed
//    out by far_of(). The machine may read and write door memory only through such a window,
//    and only while the door is inside an interrupt.
#pragma once

#include <cstdint>

namespace wire {

struct FarAddress {
    uint16_t offset = 0;
    uint16_t segment = 0;
};

inline bool operator==(FarAddress a, FarAddress b) {
    return a.offset == b.offset && a.segment == b.segment;
}

constexpr uint16_t kHostSegmentFirst = 0x1000;
constexpr uint16_t kHostSegmentLast = 0x7FFF;
constexpr uint16_t kDoorSegmentFirst = 0x8000;

}  // namespace wire
