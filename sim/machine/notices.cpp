/*
 * Sorts door frames by type and turns them into log lines, faults or decoded fields for the caller
 * to act on, and builds the replies to word requests. A type that a notice function does not
 * handle gives an empty result. A notice of the wrong length still gives its log line, with the
 * fault beside it. For a word request, word_reply_type picks the reply's type, WordReplies
 * supplies the word and word_reply_frame puts the two together.
 */
#include "sim/machine/notices.h"

#include <cstdio>

#include "wire/host_contract.h"
#include "sim/base/number_text.h"
#include "sim/machine/memory_port.h"

namespace sim {

namespace {

// Type 22 belongs here for queue 0 and is also the one type that request_queue_notice takes.
bool is_short_notice(uint16_t type) {
    switch (type) {
        case contract::kFrameNotice5:
        case contract::kFrameNotice7:
        case contract::kFrameNotice8:
        case contract::kFrameNotice13:
        case contract::kFrameNotice14:
        case contract::kFrameNotice19:
        case contract::kFrameNotice20:
        case contract::kFrameNotice22:
        case contract::kFrameNotice23:
        case contract::kFrameNotice24:
            return true;
        default:
            return false;
    }
}

bool is_long_notice(uint16_t type) {
    switch (type) {
        case contract::kFrameLongNotice29:
        case contract::kFrameLongNotice31:
        case contract::kFrameLongNotice32:
        case contract::kFrameLongNotice35:
        case contract::kFrameLongNotice36:
            return true;
        default:
            return false;
    }
}

// A word of the frame, 0 where the frame is too short to hold it.
uint16_t word_at(const Frame& frame, size_t offset) {
    // The 2 is added to the offset, not taken from the size, because an unsigned size below 2
    // would wrap round to a huge number.
    return frame.size() >= offset + 2 ? contract::load_u16(&frame[offset]) : 0;
}

// The length must match exactly, so a frame that is too long is a fault as well; an empty result
// means the length is right.
std::optional<std::string> length_fault(const char* what, const Frame& frame, size_t expected) {
    if (frame.size() == expected) return std::nullopt;
    return std::string(what) + " of type " + std::to_string(frame_type(frame)) + " has " +
           std::to_string(frame.size()) + " bytes (" + std::to_string(expected) + " expected)";
}

// `where` is appended to the log line as it stands, so it brings its own leading space. In a frame
// too short for its word, the line shows 0.
NoticeOutcome short_notice(const Frame& frame, const char* where) {
    NoticeOutcome out;
    out.log_line = "notice " + std::to_string(frame_type(frame)) + " word " +
                   std::to_string(word_at(frame, contract::notice::kWord)) + where;
    out.fault = length_fault("a notice", frame, contract::notice::kSize);
    return out;
}

}  // namespace

std::optional<NoticeOutcome> queue_notice(const Frame& frame) {
    const uint16_t type = frame_type(frame);
    if (is_short_notice(type)) return short_notice(frame, "");
    if (!is_long_notice(type)) return std::nullopt;
    namespace ln = contract::long_notice;
    NoticeOutcome out;
    out.log_line = "long notice " + std::to_string(type) + " word " + std::to_string(word_at(frame, ln::kWord));
    // 35 and 36 say all they say by their type; their value carries nothing.
    if (type != contract::kFrameLongNotice35 && type != contract::kFrameLongNotice36) {
        out.log_line += " value " + std::to_string(word_at(frame, ln::kValue));
    }
    out.fault = length_fault("a long notice", frame, ln::kSize);
    return out;
}

std::optional<NoticeOutcome> request_queue_notice(const Frame& frame) {
    if (frame_type(frame) != contract::kFrameNotice22) return std::nullopt;
    return short_notice(frame, " on the request queue");
}

bool read_completion_frame(const Frame& frame, CompletionFields& fields) {
    namespace cf = contract::completion_frame;
    // `fields` is left untouched on failure. A longer frame is accepted and its extra bytes are
    // ignored.
    if (frame.size() < cf::kSize) return false;
    fields.first = contract::load_u16(&frame[cf::kFirst]);
    fields.second = contract::load_u16(&frame[cf::kSecond]);
    fields.task = contract::load_u16(&frame[cf::kTaskNumber]);
    fields.address = contract::load_far(&frame[cf::kAddress]);
    fields.completion = contract::load_far(&frame[cf::kCompletion]);
    return true;
}

// The task number and the completion word's address are left out of the line.
std::string completion_log_line(const CompletionFields& fields) {
    return "completion request first " + std::to_string(fields.first) + " second " +
           std::to_string(fields.second) + " address " + far_text(fields.address);
}

uint16_t word_reply_type(uint16_t request_type) {
    if (request_type == contract::word_request::kRequest12.request_type) {
        return contract::word_request::kRequest12.reply_type;
    }
    if (request_type == contract::word_request::kRequest9.request_type) {
        return contract::word_request::kRequest9.reply_type;
    }
    // 0 stands for "not a word request", so it must be tested before a reply is built.
    return 0;
}

Frame word_reply_frame(uint16_t reply_type, uint16_t word) {
    // Request 12's receive size is used for both reply types, and the zero fill settles the bytes
    // that no field covers.
    Frame frame(contract::word_request::kRequest12.receive_size, 0);
    contract::store_u16(&frame[contract::word_reply::kType], reply_type);
    contract::store_u16(&frame[contract::word_reply::kWord], word);
    return frame;
}

WordReplies::WordReplies(std::vector<uint16_t> words) : words_(std::move(words)) {
    // next() indexes the list without a check, so the list must never be empty.
    if (words_.empty()) words_.push_back(kDefaultWord);
}

uint16_t WordReplies::next() {
    const uint16_t word = words_[next_];
    // The index stops at the last word: a list of 7 and 9 gives 7, 9, 9 and so on.
    if (next_ + 1 < words_.size()) ++next_;
    return word;
}

std::optional<std::vector<uint16_t>> parse_word_list(const std::string& text) {
    std::vector<uint16_t> words;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<int64_t> value = parse_number(item);
        if (!value || *value < -32768 || *value > 65535) return std::nullopt;
        // Negative values are stored as their 16-bit pattern, so -1 and 65535 give the same word.
        words.push_back(static_cast<uint16_t>(*value));
        // The item without a comma after it is the last: for "5,6" the first pass moves start to
        // 2, and the second returns both words.
        if (comma == std::string::npos) return words;
        start = comma + 1;
    }
}

}  // namespace sim
