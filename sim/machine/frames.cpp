/*
 * Converts between frames as byte vectors and typed values, at offsets taken from the contract.
 * The builders start from a zeroed frame of the final size and store fields into it, so bytes left
 * unwritten are zero. The readers check the size before they load a field, since a frame from a
 * door's send may have any length.
 */
#include "sim/machine/frames.h"

#include <algorithm>

#include "sim/terminal/line_editor.h"

namespace sim {

namespace msg = contract::message;

Frame node_data_frame(const NodeDataFields& f) {
    namespace nd = contract::node_data;
    Frame frame(nd::kSize, 0);
    contract::store_u16(&frame[nd::kType], contract::kFrameNodeData);
    contract::store_u16(&frame[nd::kNode], f.node);
    contract::store_u16(&frame[nd::kInputQueue], f.input_queue);
    contract::store_u16(&frame[nd::kRequestQueue], f.request_queue);
    contract::store_far(&frame[nd::kUserTable], f.user_table);
    contract::store_far(&frame[nd::kPortTable], f.port_table);
    contract::store_u16(&frame[nd::kNodeCount], f.node_count);
    contract::store_far(&frame[nd::kUnused], wire::FarAddress{});
    return frame;
}

Frame text_frame(uint16_t type, uint16_t node, std::string_view text) {
    // The byte after the text stays zero and ends it: "AB" gives 2 + 5 = 7 bytes.
    Frame frame(msg::length_for_text(text.size()), 0);
    contract::store_u16(&frame[msg::kType], type);
    contract::store_u16(&frame[msg::kNode], node);
    std::copy(text.begin(), text.end(), frame.begin() + msg::kText);
    return frame;
}

Frame typed_line_frame(uint16_t node, std::string_view line) {
    // Ties the cut below to the input frame: a longest line plus header and zero fills it exactly.
    static_assert(msg::length_for_text(kMaxTypedLine) == msg::kInputReceiveSize);
    return text_frame(contract::kFrameText, node, line.substr(0, kMaxTypedLine));
}

Frame terminate_frame(uint16_t node) { return text_frame(contract::kFrameTerminate, node, {}); }

Frame record_done_frame(wire::FarAddress request) {
    namespace old = contract::record_frame_old;
    Frame frame(old::kSize, 0);
    contract::store_u16(&frame[old::kType], contract::kFrameRecordDone);
    contract::store_far(&frame[old::kRequest], request);
    return frame;
}

uint16_t frame_type(const Frame& frame) {
    return frame.size() < 2 ? 0 : contract::load_u16(&frame[msg::kType]);
}

uint16_t frame_node(const Frame& frame) {
    return frame.size() < msg::kHeaderSize ? 0 : contract::load_u16(&frame[msg::kNode]);
}

std::string frame_text(const Frame& frame) {
    if (frame.size() <= msg::kText) return {};
    const auto begin = frame.begin() + msg::kText;
    const auto end = std::find(begin, frame.end(), 0);
    return std::string(begin, end);
}

bool read_bulk_frame(const Frame& frame, BulkFields& fields) {
    namespace bulk = contract::bulk;
    // A frame that ends right at kNodes passes and gives an empty node list.
    if (frame.size() < bulk::kNodes) return false;
    fields.text = contract::load_far(&frame[bulk::kText]);
    fields.completion = contract::load_far(&frame[bulk::kCompletion]);
    fields.nodes.clear();
    // The list stops at the end mark, at kMaxNodes or where fewer than two bytes remain, so an odd
    // last byte is ignored.
    for (size_t at = bulk::kNodes; at + 2 <= frame.size() && fields.nodes.size() < bulk::kMaxNodes; at += 2) {
        const uint16_t node = contract::load_u16(&frame[at]);
        if (node == bulk::kEndOfNodes) break;
        fields.nodes.push_back(node);
    }
    return true;
}

}  // namespace sim
