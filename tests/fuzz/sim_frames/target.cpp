// marrick-sim's reading of what a door sends: any frame's type, node and text; a BulkFrame's far
// addresses and node list; and the bulk text read from wherever its far address points (a door
// window, the host's tables, or nowhere), then its completion word written, as the host delivers
// a bulk text.
//
// Input: a frame length byte (frames up to 255 bytes), the frame, then the window's place (a
// door segment byte and an offset word), the window's size word and its bytes. A BulkFrame's
// addresses are taken from the frame itself; other frames draw them from the input that follows.
#include <cstring>
#include <string>

#include "door_memory.h"
#include "fuzz_input.h"
#include "wire/host_contract.h"
#include "sim/machine/frames.h"
#include "sim/machine/memory_port.h"

namespace {

// Longer than any segment, so that the segment's end is what stops a text without a zero.
constexpr size_t kTextLimit = 0x18000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::string frame_bytes = input.bytes(input.byte());
    const sim::Frame frame(frame_bytes.begin(), frame_bytes.end());

    // The header and text of any frame, however short.
    const uint16_t type = sim::frame_type(frame);
    const uint16_t node = sim::frame_node(frame);
    const std::string text = sim::frame_text(frame);
    FUZZ_CHECK(frame.size() >= 2 || type == 0);
    FUZZ_CHECK(frame.size() >= 4 || node == 0);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(text.empty() || contract::message::kText + text.size() <= frame.size());
    // The host's own frames carry that text back unchanged.
    FUZZ_CHECK(sim::frame_text(sim::text_frame(type, node, text)) == text);

    sim::BulkFields bulk;
    const bool is_bulk = sim::read_bulk_frame(frame, bulk);
    FUZZ_CHECK(is_bulk == (frame.size() >= contract::bulk::kNodes));
    FUZZ_CHECK(bulk.nodes.size() <= contract::bulk::kMaxNodes);
    for (const uint16_t n : bulk.nodes) FUZZ_CHECK(n != contract::bulk::kEndOfNodes);

    fuzz::clear_shared_region();
    const uint8_t segment_byte = input.byte();
    const wire::FarAddress window{input.word(), static_cast<uint16_t>(wire::kDoorSegmentFirst + segment_byte % 4)};
    fuzz::DoorMemory memory(window, input.bytes(input.word()));
    if (!is_bulk) {
        bulk.text = fuzz::far_address(input, window);
        bulk.completion = fuzz::far_address(input, window);
    }

    const std::optional<std::string> read = sim::run_now(sim::read_text(memory, bulk.text, kTextLimit));
    if (read) {
        FUZZ_CHECK(read->find('\0') == std::string::npos);
        // Never past the segment's end: a far address moves within its segment.
        FUZZ_CHECK(bulk.text.offset + read->size() <= 0x10000);
        if (memory.in_window(bulk.text)) {
            const std::string from = memory.bytes().substr(bulk.text.offset - window.offset);
            FUZZ_CHECK(*read == from.substr(0, std::strlen(from.c_str())));
        }
    } else {
        FUZZ_CHECK(!memory.in_window(bulk.text));
    }
    const bool written = sim::run_now(sim::write_u16(memory, bulk.completion, 1));
    if (memory.in_window(bulk.completion)) {
        const size_t at = bulk.completion.offset - window.offset;
        FUZZ_CHECK(written == (at + 2 <= memory.bytes().size()));
        if (written) FUZZ_CHECK(memory.bytes()[at] == 1 && memory.bytes()[at + 1] == 0);
    }
    return 0;
}
