// Lines the caller types: the host edits and echoes them and sends each finished line to the
// door's input queue.
#include <cstring>

#include "door/link/frame_buffer.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/clock.h"

namespace host {

namespace {

// The kernel writes only the bytes of the frame it delivers, and a frame need not carry its
// zero: the text room is cleared before each receive, so that a short frame's text ends where
// the frame does and never runs on into an earlier, longer line.
void receive_line_frame() {
    std::memset(frame_text(), 0, kFrameTextRoom);
    door_receive(link.input_queue, frame_address(), static_cast<uint16_t>(contract::message::kInputReceiveSize));
}

// The received line, cut after `limit` characters; the rest of it is gone for good.
int deliver_line(char* dest, uint16_t limit) {
    size_t length = received_text_length();
    if (length > limit) length = limit;
    std::memcpy(dest, frame_text(), length);
    dest[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

// Waits in the kernel's receive, which parks the door until a frame comes. Frames other than a
// line or terminate are dropped.
int door_read_line(char* dest, uint16_t limit) {
    for (;;) {
        receive_line_frame();
        const uint16_t type = frame_type();
        if (type == contract::kFrameTerminate) door_exit(0);
        if (type == contract::kFrameText) break;
    }
    return deliver_line(dest, limit);
}

// Polls and yields instead of receiving, so that the time limit is kept. The seconds are
// unsigned, so a limit of up to 65 535 seconds (over 18 hours) waits as long; 0 returns -1
// without looking at the queue.
int door_read_line_timed(char* dest, uint16_t limit, uint16_t seconds) {
    const int64_t deadline = platform::clock_seconds() + seconds;
    while (platform::clock_seconds() < deadline) {
        if (kernel_queue_waiting(link.input_queue) != 0) {
            receive_line_frame();
            const uint16_t type = frame_type();
            if (type == contract::kFrameTerminate) door_exit(0);
            if (type == contract::kFrameText) return deliver_line(dest, limit);
        }
        kernel_yield();
    }
    return -1;
}

}  // namespace host
