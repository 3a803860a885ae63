// The door's far addresses, as the machine sends them back in Peek and Poke: whatever address
// and length come, door memory is handed out only inside a window that far_of opened (never
// past its end, never outside the buffers it was opened on), and each far address still in use
// leads back to its own bytes.
//
// Input: a count of far_of calls (up to 63), each an offset and a length word into the door's
// buffers; then any number of (far address, length word) probes.
#include <cstdint>

#include "fuzz_input.h"
#include "platform/far.h"

namespace {

// The door's buffers are fields of static records; one long static block stands for them.
uint8_t buffers[0x12000];

struct Handed {
    platform::FarAddress address;
    const uint8_t* bytes;
    size_t length;
};

bool inside_buffers(const uint8_t* p, size_t length) {
    return p >= buffers && p + length <= buffers + sizeof buffers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    platform::reset_door_windows();

    Handed handed[64];
    const size_t count = input.byte() & 0x3F;
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = input.word() + (input.byte() & 1 ? size_t{0x2000} : 0);
        size_t length = input.word();
        if (offset + length > sizeof buffers) length = sizeof buffers - offset;
        handed[i] = Handed{platform::far_of(buffers + offset, length), buffers + offset, length};
        FUZZ_CHECK(handed[i].address.segment >= platform::kDoorSegmentFirst);
        FUZZ_CHECK(platform::door_memory(handed[i].address, length) == buffers + offset);
    }
    // The windows left open now: the last far address of each segment still leads to its bytes.
    for (size_t i = 0; i < count; ++i) {
        bool reused_later = false;
        for (size_t j = i + 1; j < count; ++j) {
            reused_later = reused_later || handed[j].address.segment == handed[i].address.segment;
        }
        if (!reused_later) {
            FUZZ_CHECK(platform::door_memory(handed[i].address, handed[i].length) == handed[i].bytes);
        }
    }

    while (!input.empty()) {
        const platform::FarAddress address{input.word(), static_cast<uint16_t>(platform::kDoorSegmentFirst - 2 + input.byte())};
        const size_t length = input.word();
        const uint8_t* p = platform::door_memory(address, length);
        const size_t remaining = platform::door_window_remaining(address);
        if (p != nullptr) {
            FUZZ_CHECK(inside_buffers(p, length));
            FUZZ_CHECK(length <= remaining || (length == 0 && remaining == 0));
        } else {
            FUZZ_CHECK(length > remaining || remaining == 0);
        }
    }
    return 0;
}
