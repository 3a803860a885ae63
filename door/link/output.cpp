// Text to the caller's screen: short texts in one frame, longer ones by the bulk path, where the
// host reads the text in place in the door's memory.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/link/frame_buffer.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace host {

namespace {

struct OutputState {
    // Set by the host once it has delivered a bulk text.
    uint8_t completion[2] = {};
    // door_print's text when it is too long for one frame. The door's own printed texts are
    // built from its fixed buffers (a description, a system name, a line of a text file) and
    // stay within a few hundred bytes, well under the 1000 of one frame; 4096 leaves four times
    // a frame's text for anything longer, and a text beyond it is sent cut with a log line.
    char print_text[4096] = {};
};

OutputState output;
const platform::StateRecord output_record{output};

void send_text_frame(uint16_t node, size_t length) {
    set_frame_node(node);
    set_frame_type(contract::kFrameText);
    door_send(contract::kQueueHost, frame_address(),
              static_cast<uint16_t>(contract::message::length_for_text(length)));
}

// Hands the host `window` bytes at `text` by the bulk path and waits until it has delivered
// them. The host reads up to the text's zero or the window's end, whichever comes first.
void send_bulk(const char* text, size_t window, const uint16_t* nodes) {
    namespace bk = contract::bulk;
    uint8_t* frame = link.frame_buffer;
    std::memset(frame, 0, bk::kSize);
    size_t limit = link.node_count;
    if (limit > bk::kMaxNodes) limit = bk::kMaxNodes;
    size_t count = 0;
    while (count < limit && nodes[count] != bk::kEndOfNodes) {
        contract::store_u16(frame + bk::kNodes + 2 * count, nodes[count]);
        ++count;
    }
    contract::store_u16(frame + bk::kNodes + 2 * count, bk::kEndOfNodes);
    // Both windows are held until the host has set the completion word: another window opened
    // meanwhile (the frame's own, say) must not take their place.
    const wire::FarAddress text_at = platform::far_of_held(text, window);
    const wire::FarAddress completion_at =
        platform::far_of_held(output.completion, sizeof output.completion);
    contract::store_far(frame + bk::kText, text_at);
    contract::store_far(frame + bk::kCompletion, completion_at);
    contract::store_u16(frame + bk::kType, contract::kFrameBulk);
    contract::store_u16(frame + bk::kTaskNumber, link.task_number);
    contract::store_u16(output.completion, 0);
    door_send(contract::kQueueHost, frame_address(), static_cast<uint16_t>(bk::kSize));
    while (contract::load_u16(output.completion) == 0) kernel_yield();
    platform::release_window(completion_at);
    platform::release_window(text_at);
}

// A far address reaches at most one window of 65 535 bytes, so a longer text goes as several
// bulk transfers, one after another, each a window's worth; the last one takes the text's zero
// along when it fits. Returns the characters handed over. With `watch_carrier`, carrier is
// checked before each transfer after the first, as it was before the first.
size_t send_bulk_pieces(const char* text, size_t length, const uint16_t* nodes, bool watch_carrier) {
    constexpr size_t kWindow = platform::kDoorWindowMaxLength;
    size_t sent = 0;
    do {
        if (sent > 0 && watch_carrier) door_check_carrier(link.node);
        const size_t left = length - sent;
        const size_t piece = left < kWindow ? left : kWindow;
        const size_t window = piece < kWindow ? piece + 1 : kWindow;
        send_bulk(text + sent, window, nodes);
        sent += piece;
    } while (sent < length);
    return sent;
}

// A text within one frame's limit is copied into the frame; a longer one goes by bulk to `node`.
size_t write_text(uint16_t node, const char* text, size_t length, bool watch_carrier) {
    if (length <= contract::message::kMaxFrameText) {
        std::memmove(frame_text(), text, length + 1);
        send_text_frame(node, length);
        return length;
    }
    // The bulk frame is built in the frame buffer, so a text that lies there moves out first.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    if (bytes >= link.frame_buffer && bytes < link.frame_buffer + sizeof link.frame_buffer) {
        std::memmove(output.print_text, text, length + 1);
        text = output.print_text;
    }
    const uint16_t nodes[2] = {node, contract::bulk::kEndOfNodes};
    return send_bulk_pieces(text, length, nodes, watch_carrier);
}

}  // namespace

// The text is formatted into the frame first; only when it is longer than one frame may hold
// is it formatted again into the bulk buffer. Carrier is checked after formatting and before
// anything goes out.
int door_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const size_t length = format_frame_text(format, args);
    va_end(args);
    const bool bulk = length > contract::message::kMaxFrameText;
    if (bulk) std::vsnprintf(output.print_text, sizeof output.print_text, format, again);
    va_end(again);

    set_frame_node(link.node);
    door_check_carrier(link.node);
    if (!bulk) {
        send_text_frame(link.node, length);
        return static_cast<int>(length);
    }
    const uint16_t nodes[2] = {link.node, contract::bulk::kEndOfNodes};
    door_write_bulk(output.print_text, nodes);
    if (length >= sizeof output.print_text) {
        const size_t sent = sizeof output.print_text - 1;
        door_logf("Text to the caller cut: %zu of %zu characters sent", sent, length);
    }
    return static_cast<int>(length);
}

int door_write(const char* text) {
    door_check_carrier(link.node);
    return static_cast<int>(write_text(link.node, text, std::strlen(text), true));
}

int door_write_to(uint16_t node, const char* text) {
    return static_cast<int>(write_text(node, text, std::strlen(text), false));
}

// The text is copied, not formatted, so that it may come from the frame buffer itself.
int door_print_line(const char* text) {
    const size_t length = std::strlen(text);
    door_check_carrier(link.node);
    if (length + 1 <= contract::message::kMaxFrameText) {
        std::memmove(frame_text(), text, length);
        frame_text()[length] = '\r';
        frame_text()[length + 1] = '\0';
        send_text_frame(link.node, length + 1);
        return static_cast<int>(length + 1);
    }
    if (length + 2 <= sizeof output.print_text) {
        std::memmove(output.print_text, text, length);
        output.print_text[length] = '\r';
        output.print_text[length + 1] = '\0';
        write_text(link.node, output.print_text, length + 1, false);
        return static_cast<int>(length + 1);
    }
    // Longer than the print buffer: door_print sends what fits and logs the cut.
    return door_print("%s\r", text);
}

// The host reads `text` in place and sets the completion word when it has delivered it; the
// door yields meanwhile and leaves the text alone. No time limit: the host always answers.
void door_write_bulk(const char* text, const uint16_t* nodes) {
    send_bulk_pieces(text, std::strlen(text), nodes, false);
}

}  // namespace host
