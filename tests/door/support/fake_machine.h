// A small fake of the machine around the door, for in-process unit tests. It implements
// platform::raise: the presence query and the DOS clock (int 21h), the host's kernel (int 62h:
// queues, lock, yield, pause, task number and task table) and the serial driver's status
// (int 14h). Its host region holds the user, port and task tables, registered with
// platform::set_host_region.
//
// The fake host answers by itself, unless a test says otherwise:
//  - a version request (type 25) with `version_reply`, a text request (type 15) with
//    `text_reply`, when set;
//  - a bulk frame (type 33) by reading the text from door memory and setting the completion
//    word, when `auto_complete_bulk`;
//  - record requests (type 16 and 28) through `on_record`, when set.
// Frames the door sends to queue 0 or to the request queue are the host's: they are recorded in
// `sent` and consumed. Frames sent to any other queue are recorded and queued there.
//
// A wait that could never end throws MachineStall instead of hanging the test: a receive on an
// empty queue that `on_receive_empty` does not fill, or more than `max_yields` yields.
// Door exits (platform::program_exit) throw DoorExit with the exit code.
//
// Use: call machine.reset() at the start of each test (it also forgets the door's far windows
// and installs the exit hook); platform::reset_door_state() puts the door's own state back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/platform/far.h"
#include "wire/registers.h"

namespace fake {

using Frame = std::vector<uint8_t>;

struct DoorExit {
    int code;
};

struct MachineStall : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SentFrame {
    uint16_t queue;
    Frame bytes;
    uint16_t type() const;
};

// A record request as the host sees it: the block and the buffers it names, in door memory.
struct RecordCall {
    bool old_path = false;  // type 16 (old host) or type 28 (new host)
    uint16_t operation = 0;
    uint16_t file = 0;
    uint16_t key_number = 0;
    std::string key_name;      // the key buffer's name, from byte 6
    uint8_t* data = nullptr;   // `length` bytes of door memory
    uint8_t* length_word = nullptr;
    uint16_t length = 0;
};

struct Machine {
    // ---- What the machine is (set after reset) ----
    bool host_present = true;
    uint16_t node = 3;
    uint16_t input_queue = 20;
    uint16_t request_queue = 21;
    uint16_t node_count = 4;
    uint16_t task_number = 7;
    bool carrier = true;
    std::optional<std::string> version_reply = std::string("7.05");
    std::optional<std::string> text_reply;
    bool auto_complete_bulk = true;
    // The kernel answers "queue full" to this many sends before it takes one.
    int queue_full_answers = 0;
    // The kernel answers "call again" to this many receives before it delivers.
    int receive_call_again_answers = 0;
    // The DOS clock, in milliseconds since 1970; it moves on by `ms_per_yield` at each yield or
    // pause.
    int64_t clock_ms = 0;
    int64_t ms_per_yield = 1;
    long max_yields = 2000000;

    // ---- Hooks ----
    // Runs first for every sent frame; returning true means the test handled it (no automatic
    // answer).
    std::function<bool(const SentFrame&)> on_send;
    std::function<uint16_t(RecordCall&)> on_record;  // returns the request's result word
    std::function<void()> on_yield;
    // Called when the door receives on an empty queue: a scripted caller may queue a line.
    std::function<void(uint16_t queue)> on_receive_empty;
    // Runs first for every interrupt; return true when it answered. Kernel services the fake
    // does not know answer AX = 0 otherwise.
    std::function<bool(uint8_t vector, wire::Registers&)> on_interrupt;

    // ---- What happened ----
    std::vector<SentFrame> sent;          // frames the kernel took, in order
    std::string screen;                   // text of every type-1 frame to queue 0 and bulk text
    std::vector<std::string> log_lines;   // texts of type-18 frames
    std::vector<std::string> bulk_texts;  // texts delivered by bulk frames
    std::vector<uint16_t> pauses;         // BX of each pause
    std::map<uint8_t, int> kernel_calls;  // per service
    long yields = 0;
    int full_answers_given = 0;
    bool locked = false;
    int lock_count = 0;
    int unlock_count = 0;

    // ---- Host memory ----
    std::vector<uint8_t> host_region;
    wire::FarAddress user_table() const;
    wire::FarAddress port_table() const;
    wire::FarAddress task_table() const;
    uint8_t* user_record(uint16_t of_node);  // 620 bytes
    uint8_t* port_entry(uint16_t of_node);   // 100 bytes; every entry starts in use
    uint8_t* task_entry(uint16_t task);      // 88 bytes

    std::map<uint16_t, std::deque<Frame>> queues;

    void reset();
    void push(uint16_t queue, Frame frame);
    // A HostMessage: type, the machine's node, text and its zero.
    static Frame message(uint16_t type, const std::string& text, uint16_t of_node);
    void type_line(const std::string& text);  // a type-1 frame on the input queue
    void terminate(uint16_t queue);           // a type-8 frame
    Frame node_data() const;                  // the go-ahead for this machine's node
    void push_go_ahead();

    void set_clock(int year, int month, int day, int hour, int minute, int second);
    int64_t clock_seconds() const { return clock_ms / 1000; }

    // Frames sent to `queue` (all queues when omitted) of the given type.
    std::vector<SentFrame> sent_of_type(uint16_t type) const;

    void raise(uint8_t vector, wire::Registers& regs);
};

extern Machine machine;

// Door memory behind a far address handed out by the door; throws when the door did not
// open a window that covers it.
uint8_t* door_bytes(wire::FarAddress address, size_t length);
// A zero-terminated text in door memory.
std::string door_text(wire::FarAddress address);
// A text in door memory up to its zero or the end of its window, as the host reads a bulk text.
std::string door_text_to_window_end(wire::FarAddress address);

}  // namespace fake
