// The host's frames, as bytes: built for the door's queues and read from the door's sends.
// Every layout comes from wire/host_contract.h; nothing here does I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/host_contract.h"
#include "wire/far_address.h"

namespace sim {

using Frame = std::vector<uint8_t>;

struct NodeDataFields {
    uint16_t node = 0;
    uint16_t input_queue = 0;
    uint16_t request_queue = 0;
    wire::FarAddress user_table{};
    wire::FarAddress port_table{};
    uint16_t node_count = 0;
};

Frame node_data_frame(const NodeDataFields& fields);
// A HostMessage: type, node, text and its zero (length text + 5).
Frame text_frame(uint16_t type, uint16_t node, std::string_view text);
// A typed line (type 1), cut to what the input frame holds.
Frame typed_line_frame(uint16_t node, std::string_view line);
Frame terminate_frame(uint16_t node);
// The answer to an old-host record request: type 10 and the request's far address.
Frame record_done_frame(wire::FarAddress request);

uint16_t frame_type(const Frame& frame);  // 0 for a frame too short to have one
uint16_t frame_node(const Frame& frame);
// The zero-terminated text from the HostMessage text offset (up to the frame's end without one).
std::string frame_text(const Frame& frame);

struct BulkFields {
    wire::FarAddress text{};
    wire::FarAddress completion{};
    std::vector<uint16_t> nodes;  // without the end mark
};
// False when the frame is too short to carry its two far addresses.
bool read_bulk_frame(const Frame& frame, BulkFields& fields);

}  // namespace sim
