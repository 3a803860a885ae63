// One-way frames to the host: notices, long notices, the completion frame, and text to any
// queue. The host's business is what they mean; the door only builds and sends them.
#include <cstring>

#include "door/link/bounded_text.h"
#include "door/link/frame_buffer.h"
#include "door/link/further_requests.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace host {

namespace {

struct NoticeState {
    // Set by the host once it has acted on a completion frame.
    uint8_t completion[2] = {};
};

NoticeState notices;
const platform::StateRecord notices_record{notices};

uint16_t send_from_frame(uint16_t queue, size_t length) {
    return door_send(queue, frame_address(), static_cast<uint16_t>(length));
}

}  // namespace

uint16_t door_notice(NoticeRow row, uint16_t word) {
    namespace nt = contract::notice;
    const nt::Row& r = nt::kRows[static_cast<size_t>(row)];
    uint8_t* frame = link.frame_buffer;
    contract::store_u16(frame + nt::kType, r.type);
    contract::store_u16(frame + nt::kWord, r.word == nt::Word::kNode ? link.node : word);
    const uint16_t queue = r.queue == nt::Queue::kRequest ? link.request_queue : contract::kQueueHost;
    return send_from_frame(queue, nt::kSize);
}

uint16_t door_long_notice(LongNoticeRow row, uint16_t first, uint16_t second) {
    namespace ln = contract::long_notice;
    uint16_t type = contract::kFrameLongNotice29;
    uint16_t word = first;
    uint16_t value = second;
    switch (row) {
        case LongNoticeRow::kPair29:
            break;
        case LongNoticeRow::kNodeValue31:
        case LongNoticeRow::kNodeValue32:
            type = row == LongNoticeRow::kNodeValue31 ? contract::kFrameLongNotice31
                                                      : contract::kFrameLongNotice32;
            word = link.node;
            value = first;
            break;
        case LongNoticeRow::kNodeFlag:
            type = first != 0 ? contract::kFrameLongNotice35 : contract::kFrameLongNotice36;
            word = link.node;
            value = 0;
            break;
    }
    // The bytes that carry nothing go out as zeros, not as what the last frame left there.
    uint8_t* frame = link.frame_buffer;
    std::memset(frame, 0, ln::kSize);
    contract::store_u16(frame + ln::kType, type);
    contract::store_u16(frame + ln::kWord, word);
    contract::store_u16(frame + ln::kValue, value);
    return send_from_frame(contract::kQueueHost, ln::kSize);
}

void door_completion_request(uint16_t first, uint16_t second, wire::FarAddress address) {
    namespace cf = contract::completion_frame;
    uint8_t* frame = link.frame_buffer;
    std::memset(frame, 0, cf::kSize);
    contract::store_u16(frame + cf::kType, contract::kFrameCompletion);
    contract::store_u16(frame + cf::kSecond, second);
    contract::store_u16(frame + cf::kFirst, first);
    contract::store_u16(frame + cf::kTaskNumber, link.task_number);
    // The caller's address may be a window of the door's: it and the completion word's window
    // are held until the host has answered.
    platform::hold_window(address);
    const wire::FarAddress completion_at =
        platform::far_of_held(notices.completion, sizeof notices.completion);
    contract::store_far(frame + cf::kAddress, address);
    contract::store_far(frame + cf::kCompletion, completion_at);
    contract::store_u16(notices.completion, 0);
    send_from_frame(contract::kQueueHost, cf::kSize);
    while (contract::load_u16(notices.completion) == 0) kernel_yield();
    platform::release_window(completion_at);
    platform::release_window(address);
}

// No carrier check: like a log line, a frame to another queue is not for the caller's line.
int door_write_queue(const char* text, uint16_t queue) {
    // The host shows at most 1000 characters of one frame; a longer text for the caller's screen
    // goes there by bulk, whole.
    if (queue == contract::kQueueHost && std::strlen(text) > contract::message::kMaxFrameText) {
        return door_write_to(link.node, text);
    }
    const size_t length = copy_bounded(frame_text(), kFrameTextRoom, text);
    set_frame_node(link.node);
    set_frame_type(contract::kFrameText);
    send_from_frame(queue, contract::message::length_for_text(length));
    return static_cast<int>(length);
}

}  // namespace host
