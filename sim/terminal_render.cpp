#include "sim/terminal_render.h"

#include <cstdlib>

#include "sim/cp437.h"

namespace sim {

namespace {

constexpr uint8_t kEscape = 27;
// Parameters of any sequence a door sends are a few numbers; one that runs on this long is not
// a sequence, and is dropped rather than let through in pieces.
constexpr size_t kMaxSequence = 32;
// A line is kept for redrawing; a door's line is far shorter.
constexpr size_t kMaxLine = 1024;

bool keeps_raw(uint8_t byte) { return byte == '\r' || byte == '\n' || byte == 8 || byte == 7 || byte == '\t'; }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool names_utf8(const char* value) {
    std::string upper;
    for (const char* p = value; *p != '\0'; ++p) upper += fold(*p);
    return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

}  // namespace

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return names_utf8(value);
    }
    return false;
}

void TerminalRender::text_byte(uint8_t byte, std::string& out) {
    if (byte >= 32 && byte < 127) {
        out += static_cast<char>(byte);
    } else if (keeps_raw(byte)) {
        out += static_cast<char>(byte);
    } else if (byte == 0) {
        // NUL is a terminal's padding: it shows nothing.
    } else if (utf8_) {
        out += cp437::to_utf8(byte);
    } else if (byte >= 128) {
        out += static_cast<char>(byte);
    }
}

void TerminalRender::finish_sequence(std::string& out) {
    out += sequence_;
    // A BBS terminal's clear screen puts the cursor home; a Linux terminal's leaves it where it
    // was, so the next screen would be drawn far down.
    if (sequence_ == "\x1b[2J") out += "\x1b[H";
    sequence_.clear();
    state_ = State::Text;
}

std::string TerminalRender::render(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 16);
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        switch (state_) {
            case State::Escape:
                if (byte == '[') {
                    sequence_ = "\x1b[";
                    state_ = State::Sequence;
                    continue;
                }
                // Only CSI sequences were an ANSI terminal's: a lone escape shows nothing.
                state_ = State::Text;
                break;
            case State::Sequence:
                if (byte >= 0x20 && byte <= 0x3F) {
                    if (sequence_.size() < kMaxSequence) {
                        sequence_ += c;
                    } else {
                        sequence_.clear();
                        state_ = State::Overlong;
                    }
                    continue;
                }
                if (byte >= 0x40 && byte <= 0x7E) {
                    sequence_ += c;
                    const bool clears = sequence_ == "\x1b[2J";
                    if (!clears && line_.size() < kMaxLine) line_ += sequence_;
                    finish_sequence(out);
                    if (clears) line_.clear();
                    continue;
                }
                // Broken off by a control byte: dropped, and the byte is text again.
                sequence_.clear();
                state_ = State::Text;
                break;
            case State::Overlong:
                if (byte >= 0x20 && byte <= 0x3F) continue;
                state_ = State::Text;
                if (byte >= 0x40 && byte <= 0x7E) continue;
                break;
            case State::Text:
                break;
        }
        if (byte == kEscape) {
            state_ = State::Escape;
            continue;
        }
        const size_t before = out.size();
        text_byte(byte, out);
        if (byte == '\n') {
            line_.clear();
        } else if (line_.size() < kMaxLine) {
            line_.append(out, before, std::string::npos);
        }
    }
    return out;
}

}  // namespace sim
