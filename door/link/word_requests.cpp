// Requests that the host answers with a 16-bit word on the door's input queue.
#include "door/link/frame_buffer.h"
#include "door/link/further_requests.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace host {

namespace {

namespace wr = contract::word_request;

struct WordRequestState {
    // The line read after a quittable request's reply: a q, or whatever else, cut to 2.
    char after_reply[3] = {};
};

WordRequestState word_requests;
const platform::StateRecord word_requests_record{word_requests};

const wr::Row& row_of(WordRequest row) {
    return row == WordRequest::kRequest12 ? wr::kRequest12 : wr::kRequest9;
}

void send_request(const wr::Row& row) {
    set_frame_type(row.request_type);
    door_send(link.request_queue, frame_address(),
              static_cast<uint16_t>(contract::message::kRequestLength));
}

// One frame off the input queue into the frame buffer; terminate ends the door.
uint16_t receive_for(const wr::Row& row) {
    door_receive(link.input_queue, frame_address(), row.receive_size);
    const uint16_t type = frame_type();
    if (type == contract::kFrameTerminate) door_exit(0);
    return type;
}

int16_t reply_word() {
    return contract::load_s16(link.frame_buffer + contract::word_reply::kWord);
}

bool is_q(char c) { return c == 'q' || c == 'Q'; }

}  // namespace

int16_t door_word_request(WordRequest which) {
    const wr::Row& row = row_of(which);
    send_request(row);
    for (;;) {
        if (receive_for(row) == row.reply_type) return reply_word();
    }
}

// The caller quits with a line beginning with q that comes before the reply (one whose word at
// +2 is 0 does not quit), or with a line of just q waiting right after it.
int16_t door_word_request_quittable() {
    const wr::Row& row = wr::kRequest12;
    send_request(row);
    for (;;) {
        // A receive of 6 bytes writes no text byte for a frame shorter than 5: the first text
        // byte must not be a q left by an earlier line.
        frame_text()[0] = '\0';
        const uint16_t type = receive_for(row);
        if (type == row.reply_type) break;
        if (type == contract::kFrameText &&
            contract::load_u16(link.frame_buffer + contract::message::kNode) != 0 &&
            is_q(frame_text()[0])) {
            return -1;
        }
    }
    const int16_t word = reply_word();
    if (kernel_queue_waiting(link.input_queue) != 0) {
        door_read_line(word_requests.after_reply, sizeof word_requests.after_reply - 1);
        if (is_q(word_requests.after_reply[0]) && word_requests.after_reply[1] == '\0') return -1;
    }
    return word;
}

int16_t door_wait_word() {
    for (;;) {
        const int16_t word = door_word_request(WordRequest::kRequest12);
        if (word >= wr::kWaitedWordFirst) return word;
        kernel_yield();
    }
}

}  // namespace host
