#include "door/app/log_line.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/app/text_rules.h"

namespace app {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first ':' in [from, length), or length when there is none.
size_t find_colon(const char* line, size_t from, size_t length) {
    if (from >= length) return length;
    const void* at = std::memchr(line + from, ':', length - from);
    return at == nullptr ? length : static_cast<size_t>(static_cast<const char*>(at) - line);
}

TextSpan span(const char* line, size_t from, size_t to, size_t room) {
    const size_t length = to - from;
    return TextSpan{line + from, length < room ? length : room};
}

bool equal_folded_span(TextSpan a, const char* b, size_t b_length) {
    if (a.length != b_length) return false;
    for (size_t i = 0; i < b_length; ++i) {
        if (fold_upper(a.text[i]) != fold_upper(b[i])) return false;
    }
    return true;
}

// A decimal number by the text-file rule, read from `at` but never past `end`; `digits` counts
// the digits it read. Wraps modulo 2^32 as read_decimal does.
int32_t read_number(const char* at, const char* end, int& digits) {
    digits = 0;
    while (at < end && is_blank(*at)) ++at;
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-')) {
        negative = *at == '-';
        ++at;
    }
    uint32_t value = 0;
    while (at < end && *at >= '0' && *at <= '9') {
        value = value * 10u + static_cast<uint32_t>(*at - '0');
        ++digits;
        ++at;
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// Where the mm/dd/yy positions lie.
constexpr size_t kMonthAt = 0;
constexpr size_t kDayAt = 3;
constexpr size_t kYearAt = 6;
constexpr size_t kFullDateLength = 8;

// Each field starts two characters after its separator, past the ": ".
size_t after_separator(size_t colon, size_t length) { return colon + 2 < length ? colon + 2 : length; }

// The fields of a line of `length` characters whose separators are at `first`, `second` and
// `third`, each the first ':' from two past the one before (`length` where there is none).
LogFields fields_at(const char* line, size_t length, size_t code_length, size_t first, size_t second,
                    size_t third) {
    LogFields fields;
    fields.date = fields.code = fields.user = TextSpan{line, 0};
    if (first == length) return fields;
    fields.date = TextSpan{line, first};
    if (second == length || third == length) return fields;
    fields.code = span(line, after_separator(first, length), second, code_length);
    fields.user = span(line, after_separator(second, length), third, kUserFieldRoom);
    fields.complete = true;
    return fields;
}

constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kCtrlZ = 26;
constexpr size_t kBlock = 16;

// Per byte of one block of at most kBlock bytes (fewer at the end): which are line feeds, which
// ':', and which stop the raw reading (Ctrl-Z, zero).
struct BlockMasks {
    uint32_t lf = 0;
    uint32_t colon = 0;
    uint32_t stop = 0;
};

BlockMasks block_masks(const uint8_t* at, size_t left) {
    BlockMasks masks;
#if defined(__SSE2__)
    __m128i v;
    uint32_t valid = 0xFFFFu;
    if (left >= kBlock) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    } else {
        uint8_t tail[kBlock] = {};
        std::memcpy(tail, at, left);
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
        valid = (1u << left) - 1u;
    }
    const auto mask_of = [&v](uint8_t c) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
    };
    masks.lf = mask_of(kLf) & valid;
    masks.colon = mask_of(':') & valid;
    masks.stop = (mask_of(kCtrlZ) | mask_of(0)) & valid;
#else
    const size_t n = left < kBlock ? left : kBlock;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t bit = 1u << i;
        if (at[i] == kLf) masks.lf |= bit;
        if (at[i] == ':') masks.colon |= bit;
        if (at[i] == kCtrlZ || at[i] == 0) masks.stop |= bit;
    }
#endif
    return masks;
}

}  // namespace

LogFields log_fields(const char* line, size_t length, size_t code_length) {
    const size_t first = find_colon(line, 0, length);
    const size_t second = first == length ? length : find_colon(line, after_separator(first, length), length);
    const size_t third = second == length ? length : find_colon(line, after_separator(second, length), length);
    return fields_at(line, length, code_length, first, second, third);
}

bool take_raw_line(const uint8_t* bytes, size_t available, size_t room, size_t code_length, RawLine& line) {
    // A line of room - 2 characters and its line feed is the longest the reader hands over whole.
    if (room < 2) return false;
    const size_t limit = available < room ? available : room;
    size_t colons[3] = {};
    size_t found = 0;
    size_t next_from = 0;  // the next separator lies at least here
    for (size_t offset = 0; offset < limit; offset += kBlock) {
        const BlockMasks masks = block_masks(bytes + offset, limit - offset);
        const uint32_t before_end = masks.lf == 0 ? ~0u : (masks.lf & (0u - masks.lf)) - 1u;
        if ((masks.stop & before_end) != 0) return false;
        uint32_t colon = masks.colon & before_end;
        while (colon != 0 && found < 3) {
            const size_t at = offset + static_cast<size_t>(__builtin_ctz(colon));
            colon &= colon - 1u;
            if (at < next_from) continue;
            colons[found++] = at;
            next_from = at + 2;
        }
        if (masks.lf == 0) continue;
        const size_t lf = offset + static_cast<size_t>(__builtin_ctz(masks.lf));
        const size_t length = lf > 0 && bytes[lf - 1] == kCr ? lf - 1 : lf;
        if (length > room - 2) return false;
        const char* text = reinterpret_cast<const char*>(bytes);
        // A ':' before the line feed lies within the line's characters: a CR is no ':'.
        for (size_t i = found; i < 3; ++i) colons[i] = length;
        line.text = text;
        line.taken = lf + 1;
        line.length = length;
        line.fields = fields_at(text, length, code_length, colons[0], colons[1], colons[2]);
        return true;
    }
    return false;
}

size_t next_possible_start(const uint8_t* bytes, size_t from, size_t available, const char* typed,
                           size_t typed_length) {
    // A letter and its other case differ in bit 5 alone: with it set on both sides, a byte that
    // folds to the typed one compares equal (and a few others do too).
    const auto loose = [](uint8_t c) { return static_cast<uint8_t>(c | 0x20); };
    const uint8_t first = loose(static_cast<uint8_t>(typed[0]));
    const bool pair = typed_length >= 2;
    const uint8_t second = pair ? loose(static_cast<uint8_t>(typed[1])) : 0;
    const auto at = [&](size_t i) {
        if (bytes[i] == kCtrlZ || bytes[i] == 0) return true;
        if (loose(bytes[i]) != first) return false;
        return !pair || i + 1 >= available || loose(bytes[i + 1]) == second;
    };
    size_t i = from;
#if defined(__SSE2__)
    const __m128i bit5 = _mm_set1_epi8(0x20);
    const __m128i want_first = _mm_set1_epi8(static_cast<char>(first));
    const __m128i want_second = _mm_set1_epi8(static_cast<char>(second));
    const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
    const __m128i zero = _mm_setzero_si128();
    // Each block reads one byte past it for the second character.
    while (i + 17 <= available) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i hit = _mm_cmpeq_epi8(_mm_or_si128(v, bit5), want_first);
        if (pair) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
            hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(next, bit5), want_second));
        }
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, zero)));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    for (; i < available; ++i) {
        if (at(i)) return i;
    }
    return available;
}

bool code_matches(const LogFields& fields, const char* typed, size_t typed_length, size_t code_length) {
    return fields.complete && typed_length <= code_length && equal_folded_span(fields.code, typed, typed_length);
}

bool user_matches(const LogFields& fields, const char* typed, size_t typed_length) {
    if (!fields.complete) return false;
    return equal_folded_span(fields.user, typed, typed_length < kUserFieldRoom ? typed_length : kUserFieldRoom);
}

bool code_matches(const LogFields& fields, const char* typed, size_t code_length) {
    return code_matches(fields, typed, std::strlen(typed), code_length);
}

bool user_matches(const LogFields& fields, const char* typed) {
    return user_matches(fields, typed, strnlen(typed, kUserFieldRoom));
}

DateParts read_date_parts(const char* text, size_t length) {
    // Blanks around the date are no part of it: they would shift the fixed positions.
    while (length > 0 && is_blank(*text)) {
        ++text;
        --length;
    }
    while (length > 0 && is_blank(text[length - 1])) --length;
    DateParts parts;
    const char* end = text + length;
    int digits = 0;
    const char* first_slash = static_cast<const char*>(std::memchr(text, '/', length));
    const bool two_slashes =
        first_slash != nullptr &&
        std::memchr(first_slash + 1, '/', static_cast<size_t>(end - first_slash - 1)) != nullptr;
    if (!two_slashes && length >= kFullDateLength) {
        parts.month = read_number(text + kMonthAt, end, digits);
        parts.day = read_number(text + kDayAt, end, digits);
        parts.year = read_number(text + kYearAt, end, parts.year_digits);
        return parts;
    }
    // Split at '/': 1/5/93, 10/5/93 and 1/15/1994 are what they say.
    int32_t* fields[3] = {&parts.month, &parts.day, &parts.year};
    const char* at = text;
    for (int i = 0; i < 3; ++i) {
        *fields[i] = read_number(at, end, i == 2 ? parts.year_digits : digits);
        if (at >= end) break;
        const void* slash = std::memchr(at, '/', static_cast<size_t>(end - at));
        if (slash == nullptr) break;
        at = static_cast<const char*>(slash) + 1;
    }
    return parts;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The log's own date, mm/dd/ and a year of two or three digits, read at once: the same numbers
// as the rule below gives for it, without its searches for '/' on every line of a long log.
bool read_log_date_at_once(TextSpan field, LogDate& date) {
    const char* t = field.text;
    if (field.length != 8 && field.length != 9) return false;
    if (t[2] != '/' || t[5] != '/') return false;
    if (!is_digit(t[0]) || !is_digit(t[1]) || !is_digit(t[3]) || !is_digit(t[4])) return false;
    int32_t year = 0;
    for (size_t i = 6; i < field.length; ++i) {
        if (!is_digit(t[i])) return false;
        year = year * 10 + (t[i] - '0');
    }
    date = LogDate{year, (t[0] - '0') * 10 + (t[1] - '0'), (t[3] - '0') * 10 + (t[4] - '0')};
    return true;
}

}  // namespace

LogDate log_date(TextSpan date_field) {
    LogDate date;
    if (read_log_date_at_once(date_field, date)) return date;
    const DateParts parts = read_date_parts(date_field.text, date_field.length);
    return LogDate{parts.year, parts.month, parts.day};
}

LogDate typed_date(const char* text) {
    const DateParts parts = read_date_parts(text, std::strlen(text));
    int32_t year = parts.year;
    if (parts.year_digits == 1 || parts.year_digits == 2) {
        if (year >= 0 && year < 80) year += 100;
    } else if (parts.year_digits == 4) {
        year -= 1900;
    }
    return LogDate{year, parts.month, parts.day};
}

bool date_in_range(const LogDate& begin, const LogDate& end, const LogDate& line) {
    if (begin.year < line.year && line.year < end.year) return true;
    if (begin.year == line.year && line.year == end.year) {
        if (begin.month < line.month && line.month < end.month) return true;
        if (line.month == begin.month && line.month == end.month) {
            return begin.day <= line.day && line.day <= end.day;
        }
        if (line.month == begin.month) return line.day >= begin.day;
        if (line.month == end.month) return line.day <= end.day;
        return false;
    }
    if (begin.year == line.year) {
        return line.month > begin.month || (line.month == begin.month && line.day >= begin.day);
    }
    if (end.year == line.year) {
        return line.month < end.month || (line.month == end.month && line.day <= end.day);
    }
    return false;
}

size_t drop_line_feed(char* line, size_t length) {
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    return length;
}

}  // namespace app
