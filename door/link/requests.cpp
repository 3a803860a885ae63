// Requests that the host answers with a text on the door's input queue: its version, and a
// text of its own.
#include <cstring>

#include "door/link/bounded_text.h"
#include "door/link/frame_buffer.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/clock.h"

namespace host {

namespace {

constexpr int64_t kVersionSeconds = 5;
constexpr int64_t kTextSeconds = 10;
// A reply is received with 200 bytes: its text is what follows the four header bytes, so at
// most 195 characters and a zero.
constexpr size_t kReplyTextRoom =
    contract::message::kReplyReceiveSize - contract::message::kText;

// Sends the request and waits for its reply, polling and yielding. A host that does not answer
// in time counts as one that answered an empty text; terminate ends the door with 0; anything
// else that comes meanwhile, a typed line included, is dropped. Leaves the reply's text in the
// frame buffer.
void request_reply(uint16_t request_type, uint16_t reply_type, int64_t seconds) {
    set_frame_type(request_type);
    door_send(link.request_queue, frame_address(),
              static_cast<uint16_t>(contract::message::kRequestLength));
    const int64_t deadline = platform::clock_seconds() + seconds;
    for (;;) {
        if (kernel_queue_waiting(link.input_queue) != 0) {
            door_receive(link.input_queue, frame_address(),
                         static_cast<uint16_t>(contract::message::kReplyReceiveSize));
            if (frame_type() == contract::kFrameTerminate) door_exit(0);
        } else if (platform::clock_seconds() > deadline) {
            set_frame_type(reply_type);
            frame_text()[0] = '\0';
        } else {
            kernel_yield();
        }
        if (frame_type() == reply_type) return;
    }
}

}  // namespace

// A version text longer than 9 characters keeps its first 9. The version says which record
// request the host understands: byte order against "6.65", as the host's own releases compare.
int door_host_version(char* dest) {
    request_reply(contract::kFrameVersionRequest, contract::kFrameVersionReply, kVersionSeconds);
    const int length = static_cast<int>(copy_bounded(dest, contract::kVersionTextMax + 1, frame_text()));
    link.old_host = std::strcmp(dest, contract::kFirstNewRecordVersion) < 0;
    return length;
}

int door_text_request(char* dest) {
    request_reply(contract::kFrameTextRequest, contract::kFrameTextReply, kTextSeconds);
    return static_cast<int>(copy_bounded(dest, kReplyTextRoom, frame_text()));
}

}  // namespace host
