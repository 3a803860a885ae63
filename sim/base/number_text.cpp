/*
 * Reads a signed number digit by digit, and gives nothing for empty text, a stray character or a
 * magnitude above 2^40.
 */
#include "sim/base/number_text.h"

namespace sim {

std::optional<int64_t> parse_number(const std::string& text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    int base = 10;
    // At least one character must follow the prefix: a bare "0x" is read as decimal and fails at
    // the x.
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
        // Checked after each digit, so the next multiplication by 16 stays far below the int64_t
        // limit.
        if (value > (int64_t{1} << 40)) return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace sim
