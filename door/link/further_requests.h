// The rest of the host link: one-way notices, requests that the host answers with a word, text
// to any queue, and the start of another program on the door's node. Like the terminal
// operations they share the one frame buffer, so they are called one at a time; terminate ends
// the door with 0 inside any wait for a reply, lost carrier with 0 while a started program runs.
// They are paywick_link_further's: only the doors that use them (the probe doors, the tests)
// link them.
#pragma once

#include <cstdint>

#include "door/platform/far.h"

namespace host {

// The notices, in the order of contract::notice::kRows. The first seven carry the caller's word,
// the rest the door's node.
enum class NoticeRow : uint8_t {
    kNotice5,
    kNotice7,
    kNotice8,
    kNotice13,
    kNotice14,
    kNotice19,
    kNotice20,
    kNodeNotice22,
    kNodeNotice22ToRequests,  // the same notice on the request queue instead of queue 0
    kNodeNotice23,
    kNodeNotice24,
};

// Sends the 4-byte notice; `word` is ignored by the rows that carry the node. Returns door_send's
// result.
uint16_t door_notice(NoticeRow row, uint16_t word = 0);

enum class LongNoticeRow : uint8_t {
    kPair29,      // word and value: the two arguments
    kNodeValue31, // the node, and the argument as value
    kNodeValue32,
    kNodeFlag,    // the node alone: type 35 when the argument is not 0, 36 when it is
};

// Sends the 18-byte long notice to queue 0. Returns door_send's result.
uint16_t door_long_notice(LongNoticeRow row, uint16_t first, uint16_t second = 0);

// Sends the completion frame and yields until the host has set its completion word. No time
// limit: the host always answers.
void door_completion_request(uint16_t first, uint16_t second, wire::FarAddress address);

enum class WordRequest : uint8_t { kRequest12, kRequest9 };

// Asks the host and returns the word of its reply; other frames meanwhile, typed lines too, are
// dropped.
int16_t door_word_request(WordRequest row);
// Request 12, but -1 when the caller quits with a line q (before the reply, or the next line
// after it).
int16_t door_word_request_quittable();
// Asks with request 12 until the word is 16384 or more (as a signed number), and returns it.
int16_t door_wait_word();

// The text as a type-1 frame of the door's node to any queue, without a carrier check. A text
// longer than the frame's 1199 characters keeps what fits. Returns the length sent.
int door_write_queue(const char* text, uint16_t queue);

// Starts the program that `command` names (the program, then its arguments after blanks) as a
// task of its own on the door's node, handing it the door's go-ahead on queue 1. Returns its
// task number, or a negative number when the start was refused.
int16_t door_start_program(const char* command, uint16_t start_value);
// Returns once the task has ended; ends the door with 0 when carrier goes meanwhile.
void door_wait_task(int16_t task);
// door_start_program, then waits for the program's end with its name in the port entry.
int16_t door_run_program(const char* command, uint16_t start_value);
// Starts the program with its output captured, relays that output to the caller as it comes,
// and returns the task number once the program has ended; -1 when the start was refused.
int16_t door_run_captured(const char* command, uint16_t start_value);

}  // namespace host
