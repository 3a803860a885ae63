// The host's side of the further frames a door may send: notices and long notices, which the
// host writes to its activity log so that the sysop sees them; the completion frame, whose
// completion word the host sets in the door's memory; and the word requests, answered with the
// next word of a list that the command line may steer. Nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/far_address.h"
#include "sim/machine/frames.h"

namespace sim {

// What the host makes of a frame that may be a notice: the line for the activity log, and a
// fault when the frame's length is not the notice's.
struct NoticeOutcome {
    std::string log_line;
    std::optional<std::string> fault;
};

// A notice (types 5, 7, 8, 13, 14, 19, 20, 22, 23, 24) or long notice (29, 31, 32, 35, 36) on
// queue 0; nothing for any other type.
std::optional<NoticeOutcome> queue_notice(const Frame& frame);
// Notice 22 on a node's request queue; nothing for any other type.
std::optional<NoticeOutcome> request_queue_notice(const Frame& frame);

struct CompletionFields {
    uint16_t first = 0;
    uint16_t second = 0;
    uint16_t task = 0;
    wire::FarAddress address{};
    wire::FarAddress completion{};
};
// False when the frame is too short to carry its completion word's address.
bool read_completion_frame(const Frame& frame, CompletionFields& fields);
std::string completion_log_line(const CompletionFields& fields);

// The reply type that answers a word request (12 -> 6, 9 -> 5), or 0 for any other type.
uint16_t word_reply_type(uint16_t request_type);
// The reply: type, the word at +2, and two bytes that carry nothing (6 bytes, the size with
// which a door receives the reply to request 12).
Frame word_reply_frame(uint16_t reply_type, uint16_t word);

// The words the host answers, one per request (12 and 9 alike), in order; the last is given
// again once the list is used up.
class WordReplies {
public:
    // 16384 when nothing else is asked for: the first word that door_wait_word takes.
    static constexpr uint16_t kDefaultWord = 16384;
    explicit WordReplies(std::vector<uint16_t> words = {});
    uint16_t next();

private:
    std::vector<uint16_t> words_;
    size_t next_ = 0;
};

// "W[,W...]": each a 16-bit word, -32768 to 65535, decimal or 0x hexadecimal. Nothing when a
// word is missing or out of range.
std::optional<std::vector<uint16_t>> parse_word_list(const std::string& text);

}  // namespace sim
