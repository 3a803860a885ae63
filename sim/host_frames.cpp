// The host's side of the frames that doors send: text for callers, activity log lines, bulk
// texts, version and text requests, and record requests on both paths.
#include "host/host_contract.h"
#include "sim/machine.h"
#include "sim/record_service.h"

namespace sim {

using platform::FarAddress;

void Machine::show(int node, const std::string& text) {
    Node* n = this->node(node);
    if (n == nullptr || n->screen == nullptr) return;  // nobody on that node to see it
    n->screen->show_door_bytes(text);
}

void Machine::reply_to_node(int node, Frame frame) {
    if (!push(input_queue_of(node), std::move(frame))) {
        fault(node, "the door's input queue is full; a reply from the host is lost");
    }
}

uint16_t Machine::host_queue_frame(Task& task, Frame frame) {
    switch (frame_type(frame)) {
        case contract::kFrameText:
            show(frame_node(frame), frame_text(frame));
            return 0;
        case contract::kFrameLog:
            log_.write(now(), frame_node(frame), frame_text(frame));
            return 0;
        case contract::kFrameBulk:
        case contract::kFrameRecordNew:
            // Both name door memory that the host reads and writes while the door yields.
            if (task.host_work.size() >= Kernel::kQueueDepth) return contract::kSendQueueFull;
            task.host_work.push_back(std::move(frame));
            return 0;
        default:
            return 0;  // not a frame this host acts on
    }
}

uint16_t Machine::host_request_frame(Task& task, int node, Frame frame) {
    switch (frame_type(frame)) {
        case contract::kFrameVersionRequest:
            if (settings_.version_reply) {
                // Sent as given, also when longer than a door keeps: cutting it is the door's part.
                reply_to_node(node, text_frame(contract::kFrameVersionReply, static_cast<uint16_t>(node),
                                               settings_.host_version));
            }
            return 0;
        case contract::kFrameTextRequest:
            reply_to_node(node, text_frame(contract::kFrameTextReply, static_cast<uint16_t>(node), settings_.text_reply));
            return 0;
        case contract::kFrameRecordOld: {
            // Carried out while the door is still inside its send, then answered on its input queue.
            if (frame.size() < contract::record_frame_old::kSize) {
                fault(node, "a record request frame of " + std::to_string(frame.size()) + " bytes is too short");
                reply_to_node(node, record_done_frame(FarAddress{}));
                return 0;
            }
            const FarAddress request = contract::load_far(&frame[contract::record_frame_old::kRequest]);
            TaskMemory memory(region_, *task.link);
            RecordFiles files{users_, settings_.alias_path, settings_.refused_record_ops};
            const RecordOutcome outcome = carry_out_record_request(memory, request, files);
            if (outcome.fault) fault(node, *outcome.fault);
            reply_to_node(node, record_done_frame(request));
            return 0;
        }
        default:
            return 0;
    }
}

void Machine::run_host_work(Task& task, const Frame& frame) {
    if (frame_type(frame) == contract::kFrameBulk) {
        deliver_bulk(task, frame);
    } else {
        carry_out_new_record_request(task, frame);
    }
}

void Machine::deliver_bulk(Task& task, const Frame& frame) {
    BulkFields bulk;
    if (!read_bulk_frame(frame, bulk)) {
        fault(task.node, "a bulk frame of " + std::to_string(frame.size()) + " bytes is too short; dropped");
        return;
    }
    TaskMemory memory(region_, *task.link);
    const std::optional<std::string> text = read_text(memory, bulk.text, kMaxBulkText);
    if (!text) {
        fault(task.node, "the bulk text at " + far_text(bulk.text) + " cannot be read");
    } else {
        for (const uint16_t node : bulk.nodes) show(node, *text);
    }
    if (!write_u16(memory, bulk.completion, 1)) {
        fault(task.node, "the bulk completion word at " + far_text(bulk.completion) + " cannot be written");
    }
}

void Machine::carry_out_new_record_request(Task& task, const Frame& frame) {
    namespace rn = contract::record_frame_new;
    if (frame.size() < rn::kSize) {
        fault(task.node, "a record request frame of " + std::to_string(frame.size()) + " bytes is too short; dropped");
        return;
    }
    const FarAddress request = contract::load_far(&frame[rn::kRequest]);
    const FarAddress completion = contract::load_far(&frame[rn::kCompletion]);
    TaskMemory memory(region_, *task.link);
    RecordFiles files{users_, settings_.alias_path, settings_.refused_record_ops};
    const RecordOutcome outcome = carry_out_record_request(memory, request, files);
    if (outcome.fault) fault(task.node, *outcome.fault);
    if (!write_u16(memory, completion, 1)) {
        fault(task.node, "the record request's completion word at " + far_text(completion) + " cannot be written");
    }
}

}  // namespace sim
