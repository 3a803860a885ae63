#include "sim/machine/host_frames.h"

#include <algorithm>
#include <cstring>

#include "wire/host_contract.h"
#include "sim/machine/kernel.h"
#include "sim/machine/record_service.h"

namespace sim {

using wire::FarAddress;

void HostFrames::show(int node, const std::string& text) {
    Node* n = machine_.node(node);
    if (n == nullptr || n->screen == nullptr) return;  // nobody on that node to see it
    n->screen->show_door_bytes(text);
}

bool HostFrames::screen_full(int node) {
    const Node* n = machine_.node(node);
    return n != nullptr && n->screen != nullptr && n->screen->backlog() > kMaxScreenBacklog;
}

void HostFrames::reply_to_node(int node, Frame frame) {
    if (!machine_.push(input_queue_of(node), std::move(frame))) {
        machine_.note(node, "the door's input queue is full; a reply from the host is lost");
    }
}

void HostFrames::count_output(Task& task) {
    const FaultPlan::PortFault fault = faults_.after_output(task.number);
    if (fault.free_port) contract::store_u16(region_.port_entry(task.node) + contract::kPortInUseWord, 0);
    if (fault.drop_carrier) drop_carrier(task.node);
}

void HostFrames::drop_carrier(int node) {
    if (Node* n = machine_.node(node)) {
        n->carrier = false;
        n->hung_up_at = time_.now();
    }
    machine_.publish_port_status(node);
}

// A text or log frame is sent with the length of its text + 5: the header, the text, its zero.
bool HostFrames::check_text_frame(Task& task, const Frame& frame) {
    namespace msg = contract::message;
    const uint16_t type = frame_type(frame);
    const size_t room = frame.size() > msg::kText ? frame.size() - msg::kText : 0;
    const void* zero = room == 0 ? nullptr : std::memchr(frame.data() + msg::kText, 0, room);
    if (zero == nullptr) {
        machine_.door_fault(task, "a type " + std::to_string(type) + " frame of " + std::to_string(frame.size()) +
                             " bytes has no zero ending its text");
        return false;
    }
    const size_t text_length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (frame.data() + msg::kText));
    if (frame.size() != msg::length_for_text(text_length)) {
        machine_.door_fault(task, "a type " + std::to_string(type) + " frame of " + std::to_string(frame.size()) +
                             " bytes carries a text of " + std::to_string(text_length) + " characters (length " +
                             std::to_string(msg::length_for_text(text_length)) + " expected)");
        return false;
    }
    return true;
}

void HostFrames::check_bulk_frame(Task& task, const Frame& frame) {
    namespace bulk = contract::bulk;
    if (frame.size() != bulk::kSize) {
        machine_.door_fault(task, "a bulk frame of " + std::to_string(frame.size()) + " bytes (" +
                             std::to_string(bulk::kSize) + " expected)");
        if (frame.size() < bulk::kSize) return;
    }
    const uint16_t task_word = contract::load_u16(&frame[bulk::kTaskNumber]);
    if (task_word != task.number) {
        machine_.door_fault(task, "a bulk frame names task " + std::to_string(task_word) + ", not the door's task " +
                             std::to_string(task.number));
    }
    // At most node_count numbers (and at most 64), then the end mark.
    const size_t most = std::min<size_t>(static_cast<size_t>(node_count_), bulk::kMaxNodes);
    for (size_t i = 0; i <= most; ++i) {
        if (contract::load_u16(&frame[bulk::kNodes + 2 * i]) == bulk::kEndOfNodes) return;
    }
    machine_.door_fault(task, "a bulk frame's node list does not end with 255 within " + std::to_string(most) + " nodes");
}

namespace {

// The longest type 1 frame for the caller's screen: a text of 1000 characters, header and zero.
constexpr size_t kMostTextFrame = contract::message::length_for_text(contract::message::kMaxFrameText);

}  // namespace

uint16_t HostFrames::queue_frame(Task& task, Frame frame) {
    const uint16_t type = frame_type(frame);
    switch (type) {
        case contract::kFrameText: {
            if (screen_full(frame_node(frame))) {
                return contract::kSendQueueFull;  // the caller is not taking its output: the door waits
            }
            if (check_text_frame(task, frame) && frame.size() > kMostTextFrame) {
                machine_.door_fault(task, "a type 1 frame carries a text of " +
                                     std::to_string(frame.size() - contract::message::length_for_text(0)) +
                                     " characters; the host takes at most " +
                                     std::to_string(contract::message::kMaxFrameText) + " (longer texts go by bulk)");
            }
            count_output(task);
            show(frame_node(frame), frame_text(frame));
            return 0;
        }
        case contract::kFrameLog:
            check_text_frame(task, frame);
            machine_.log(frame_node(frame), frame_text(frame));
            return 0;
        case contract::kFrameBulk:
        case contract::kFrameRecordNew:
            // Both name door memory that the host reads and writes while the door yields.
            if (task.host_work.size() >= Kernel::kQueueDepth) return contract::kSendQueueFull;
            if (type == contract::kFrameBulk) {
                // A bulk text counts against its callers' screens as a text frame does.
                BulkFields bulk;
                if (read_bulk_frame(frame, bulk)) {
                    for (const uint16_t listed : bulk.nodes) {
                        if (screen_full(listed)) return contract::kSendQueueFull;
                    }
                }
                check_bulk_frame(task, frame);
                count_output(task);
            }
            task.host_work.push_back(std::move(frame));
            return 0;
        default:
            if (const std::optional<uint16_t> answer = further_.queue_frame(task, frame)) return *answer;
            machine_.door_fault(task, "a frame of type " + std::to_string(type) + " on queue 0 is not one the host knows");
            return 0;
    }
}

Async<uint16_t> HostFrames::request_frame(Task& task, int node, Frame frame) {
    const uint16_t type = frame_type(frame);
    switch (type) {
        case contract::kFrameVersionRequest:
            if (settings_.version_reply) {
                // Sent as given, also when longer than a door keeps: cutting it is the door's part.
                reply_to_node(node, text_frame(contract::kFrameVersionReply, static_cast<uint16_t>(node),
                                               settings_.host_version));
            }
            co_return 0;
        case contract::kFrameTextRequest:
            if (faults_.answers_text()) {
                reply_to_node(node,
                              text_frame(contract::kFrameTextReply, static_cast<uint16_t>(node), settings_.text_reply));
            }
            co_return 0;
        case contract::kFrameRecordOld: {
            // Carried out while the door is still inside its send, then answered on its input queue.
            if (frame.size() < contract::record_frame_old::kSize) {
                machine_.door_fault(task, "a record request frame of " + std::to_string(frame.size()) + " bytes is too short");
                co_return 0;
            }
            const wire::FarAddress request = contract::load_far(&frame[contract::record_frame_old::kRequest]);
            TaskMemory memory(region_, *task.link);
            RecordFiles files{users_, settings_.alias_path, faults_.refused_record_ops()};
            const RecordOutcome outcome = co_await carry_out_record_request(memory, request, files);
            if (outcome.fault) machine_.door_fault(task, *outcome.fault);
            if (outcome.host_trouble) machine_.note(node, *outcome.host_trouble);
            // A door the fault ended reads no answer, and the node's queue outlives it.
            if (!task.link->closed()) reply_to_node(node, record_done_frame(request));
            co_return 0;
        }
        default:
            if (const std::optional<uint16_t> answer = further_.request_frame(task, node, frame)) co_return *answer;
            machine_.door_fault(task, "a frame of type " + std::to_string(type) + " on the request queue is not one the host knows");
            co_return 0;
    }
}

Async<void> HostFrames::deliver_bulk(Task& task, Frame frame) {
    BulkFields bulk;
    if (!read_bulk_frame(frame, bulk)) co_return;  // too short: the fault was told when it came
    TaskMemory memory(region_, *task.link);
    const std::optional<std::string> text = co_await read_text(memory, bulk.text, kMaxBulkText);
    if (!text) {
        machine_.door_fault(task, "the bulk text at " + far_text(bulk.text) + " cannot be read");
    } else {
        for (const uint16_t node : bulk.nodes) show(node, *text);
    }
    if (task.link->closed()) co_return;  // as for a record request's completion word
    if (!co_await write_u16(memory, bulk.completion, 1)) {
        machine_.door_fault(task, "the bulk completion word at " + far_text(bulk.completion) + " cannot be written");
    }
}

Async<void> HostFrames::carry_out_new_record_request(Task& task, Frame frame) {
    namespace rn = contract::record_frame_new;
    if (frame.size() < rn::kSize) {
        machine_.door_fault(task, "a record request frame of " + std::to_string(frame.size()) + " bytes is too short; dropped");
        co_return;
    }
    const wire::FarAddress request = contract::load_far(&frame[rn::kRequest]);
    const wire::FarAddress completion = contract::load_far(&frame[rn::kCompletion]);
    TaskMemory memory(region_, *task.link);
    RecordFiles files{users_, settings_.alias_path, faults_.refused_record_ops()};
    const RecordOutcome outcome = co_await carry_out_record_request(memory, request, files);
    if (outcome.fault) machine_.door_fault(task, *outcome.fault);
    if (outcome.host_trouble) machine_.note(task.node, *outcome.host_trouble);
    // A fault has ended the door (or the door was gone already): nobody waits for the word, and
    // a write to a shut link would only tell a second, misleading fault.
    if (task.link->closed() || !faults_.completes_records()) co_return;
    if (!co_await write_u16(memory, completion, 1)) {
        machine_.door_fault(task, "the record request's completion word at " + far_text(completion) + " cannot be written");
    }
}

}  // namespace sim
