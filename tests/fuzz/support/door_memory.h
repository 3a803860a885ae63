// Far memory for marrick-sim's fuzz targets, as a door's interrupt reaches it: host segments are
// a real shared region (through the host's own TaskMemory), and one door segment holds a window
// of bytes from the input, as a door's far_of window would; the rest of the door's memory is
// refused, as a door refuses an address outside every window it handed out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "wire/far_address.h"
#include "sim/machine/door_link.h"
#include "sim/machine/memory_port.h"
#include "sim/machine/shared_region.h"
#include "sim/base/time_source.h"

namespace fuzz {

// The host's shared region, made once and cleared for every input, so that an input does the
// same whatever ran before it.
inline sim::SharedRegion& shared_region() {
    static sim::SharedRegion region;
    static const bool made = [] { return !region.create(); }();
    FUZZ_CHECK(made);
    return region;
}

inline void clear_shared_region() {
    std::fill_n(shared_region().user_entry(0), sim::SharedLayout::kEnd, uint8_t{0});
}

class DoorMemory : public sim::MemoryPort {
public:
    // The window: `bytes` at `window` (offset base within its door segment), cut to the
    // segment's end.
    DoorMemory(wire::FarAddress window, std::string bytes)
        : window_(window), bytes_(std::move(bytes)), host_(shared_region(), no_door_) {
        bytes_.resize(std::min<size_t>(bytes_.size(), 0x10000 - window_.offset));
    }

    // Both answer at once: the window is here, and the host's TaskMemory answers host segments at
    // once and finds the link to any other door memory closed.
    sim::Async<std::optional<sim::Bytes>> read_some(wire::FarAddress address, size_t length) override {
        if (!in_window(address)) co_return co_await host_.read_some(address, length);
        // Like a door's window, this one ends within its segment: a read runs no further.
        const size_t at = static_cast<size_t>(address.offset - window_.offset);
        const size_t count = std::min(length, bytes_.size() - at);
        co_return sim::Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(at + count));
    }

    sim::Async<bool> write(wire::FarAddress address, sim::Bytes bytes) override {
        if (address.segment != window_.segment) co_return co_await host_.write(address, std::move(bytes));
        if (!in_window(address)) co_return false;
        const size_t at = static_cast<size_t>(address.offset - window_.offset);
        if (bytes.size() > bytes_.size() - at) co_return false;
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
        co_return true;
    }

    bool in_window(wire::FarAddress address) const {
        return address.segment == window_.segment && address.offset >= window_.offset &&
               static_cast<size_t>(address.offset - window_.offset) < bytes_.size();
    }
    const std::string& bytes() const { return bytes_; }
    wire::FarAddress window() const { return window_; }

private:
    wire::FarAddress window_;
    std::string bytes_;
    // No door at the other end: door segments outside the window are refused, as a door refuses
    // an address outside every window it handed out.
    sim::SteadyTime time_;
    sim::DoorLink no_door_{-1, time_};
    sim::TaskMemory host_;
};

// A far address drawn from the input: mostly near the window or the host tables, so that the
// edges are met, sometimes anywhere at all.
inline wire::FarAddress far_address(Input& input, wire::FarAddress window) {
    const uint8_t how = input.byte();
    const uint16_t value = input.word();
    switch (how & 3) {
        case 0: return wire::FarAddress{static_cast<uint16_t>(window.offset + static_cast<int8_t>(value)), window.segment};
        case 1: return wire::FarAddress{static_cast<uint16_t>(window.offset + value), window.segment};
        case 2: return sim::SharedRegion::far_of_linear(value);
        default: return wire::FarAddress{value, input.word()};
    }
}

}  // namespace fuzz
