// Lines for the host's activity log. No carrier check: the log outlives the caller's line.
#include <cstdarg>
#include <cstdio>

#include "door/link/bounded_text.h"
#include "door/link/frame_buffer.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/terminal.h"

namespace host {

namespace {

int send_log_frame(size_t length) {
    set_frame_node(link.node);
    set_frame_type(contract::kFrameLog);
    door_send(contract::kQueueHost, frame_address(),
              static_cast<uint16_t>(contract::message::length_for_text(length)));
    return static_cast<int>(length);
}

}  // namespace

// A log line longer than the frame's room (1199 characters) keeps what fits.
int door_log(const char* text) {
    return send_log_frame(copy_bounded(frame_text(), kFrameTextRoom, text));
}

void door_logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t length = format_frame_text(format, args);
    va_end(args);
    if (length > kFrameTextRoom - 1) length = kFrameTextRoom - 1;
    send_log_frame(length);
}

}  // namespace host
