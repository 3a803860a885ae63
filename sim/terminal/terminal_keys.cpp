#include "sim/terminal/terminal_keys.h"

namespace sim {

namespace {

constexpr uint8_t kEscape = 27;

}  // namespace

void KeyDecoder::plain(uint8_t byte, std::string& keys) {
    if (byte == kEscape) {
        state_ = State::Escape;
        return;
    }
    if (!utf8_ || byte < 0x80) {
        keys += static_cast<char>(byte);
        return;
    }
    const int decoded = decoder_.feed(byte);
    if (decoded >= 0) keys += static_cast<char>(decoded);
}

void KeyDecoder::feed(std::string_view bytes, std::string& keys) {
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        switch (state_) {
            case State::Plain:
                plain(byte, keys);
                break;
            case State::Escape:
                if (byte == '[') {
                    state_ = State::Sequence;
                } else if (byte == 'O') {
                    state_ = State::Shift3;  // F1 to F4 and the keypad: one byte follows
                } else {
                    // The Escape key alone, or with Alt: the escape is dropped, the key typed.
                    state_ = State::Plain;
                    plain(byte, keys);
                }
                break;
            case State::Sequence:
                // Parameters and intermediates go with the key, however many.
                if (byte < 0x20 || byte > 0x3F) {
                    state_ = State::Plain;
                    // The final byte ends the key; anything else breaks it off and is a key.
                    if (byte < 0x40 || byte > 0x7E) plain(byte, keys);
                }
                break;
            case State::Shift3:
                state_ = State::Plain;
                if (byte < 0x20) plain(byte, keys);
                break;
        }
    }
}

}  // namespace sim
