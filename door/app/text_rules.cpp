#include "door/app/text_rules.h"

namespace app {

// Unsigned arithmetic throughout: an overlong number wraps modulo 2^32 instead of overflowing.
int32_t read_decimal(const char* text) {
    const char* at = text;
    while (*at == ' ' || *at == '\t') ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    uint32_t value = 0;
    while (*at >= '0' && *at <= '9') {
        value = value * 10u + static_cast<uint32_t>(*at - '0');
        ++at;
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int16_t read_decimal_16(const char* text) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(read_decimal(text))));
}

char fold_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_folded(const char* a, const char* b) {
    while (*a != '\0' && fold_upper(*a) == fold_upper(*b)) {
        ++a;
        ++b;
    }
    return fold_upper(*a) == fold_upper(*b);
}

size_t copy_text(char* dest, size_t room, const char* source) {
    if (room == 0) return 0;
    size_t length = 0;
    while (length + 1 < room && source[length] != '\0') {
        dest[length] = source[length];
        ++length;
    }
    dest[length] = '\0';
    return length;
}

}  // namespace app
