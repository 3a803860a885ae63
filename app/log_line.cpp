#include "app/log_line.h"

#include <cstring>

#include "app/text_rules.h"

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

}  // namespace

LogFields log_fields(const char* line, size_t length, size_t code_length) {
    LogFields fields;
    fields.date = fields.code = fields.user = TextSpan{line, 0};
    const size_t first = find_colon(line, 0, length);
    if (first == length) return fields;
    fields.date = TextSpan{line, first};
    // Each field starts two characters after its separator, past the ": ".
    const size_t code_from = first + 2 < length ? first + 2 : length;
    const size_t second = find_colon(line, code_from, length);
    if (second == length) return fields;
    const size_t user_from = second + 2 < length ? second + 2 : length;
    const size_t third = find_colon(line, user_from, length);
    if (third == length) return fields;
    fields.code = span(line, code_from, second, code_length);
    fields.user = span(line, user_from, third, kUserFieldRoom);
    fields.complete = true;
    return fields;
}

bool code_matches(const LogFields& fields, const char* typed, size_t code_length) {
    if (!fields.complete) return false;
    const size_t length = std::strlen(typed);
    return length <= code_length && equal_folded_span(fields.code, typed, length);
}

bool user_matches(const LogFields& fields, const char* typed) {
    if (!fields.complete) return false;
    const size_t length = strnlen(typed, kUserFieldRoom);
    return equal_folded_span(fields.user, typed, length);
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

LogDate log_date(TextSpan date_field) {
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
