/*
 * Splits a log line at its ':' separators and tests the pieces against a typed code, a typed name
 * or a date range. The may_match functions look only at how a field begins, so a caller can drop a
 * line cheaply before search_fields() cuts it up and the full tests decide. A line's date goes
 * from search_fields() through search_date() to search_date_in_range(). Nothing is kept between
 * calls, and the fields are views into the caller's line, valid only while its text lives.
 */
#include "sim/host/log_search_rules.h"

namespace sim {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Folds ASCII letters only, whatever the locale; other bytes must be identical to match.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// A decimal number by the text-file rule from `at`, never past the text's end; wraps modulo 2^32
// as the door's reader does. `digits` counts the digits read.
int32_t read_number(std::string_view text, size_t at, int& digits) {
    digits = 0;
    while (at < text.size() && is_blank(text[at])) ++at;
    bool negative = false;
    // One sign at most, with the digits right behind it: "-5" gives -5, but "- 5" gives 0.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Unsigned, so a long number wraps instead of overflowing: 4294967297 gives 1.
    uint32_t value = 0;
    while (at < text.size() && is_digit(text[at])) {
        value = value * 10u + static_cast<uint32_t>(text[at] - '0');
        ++digits;
        ++at;
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// The first ':' from `from`, or the line's length.
size_t colon_from(std::string_view line, size_t from) {
    // The length, not npos, so callers can use the result both as a field's end and as the mark of
    // a missing separator.
    if (from >= line.size()) return line.size();
    const size_t at = line.find(':', from);
    return at == std::string_view::npos ? line.size() : at;
}

// Skips the colon and whatever character follows it, but stops at the length: in a 10-character
// line a colon at 9 gives 10, not 11, so substr() cannot throw.
size_t after_separator(size_t colon, size_t length) { return colon + 2 < length ? colon + 2 : length; }

std::string_view cut(std::string_view line, size_t from, size_t to, size_t room) {
    // Cannot wrap below zero: colon_from() never returns less than the start it was given.
    const size_t n = to - from;
    return line.substr(from, n < room ? n : room);
}

}  // namespace

SearchFields search_fields(std::string_view line, size_t code_length) {
    SearchFields fields;
    const size_t n = line.size();
    const size_t first = colon_from(line, 0);
    if (first == n) return fields;
    // Set before the other separators are looked for, so a line with a single ':' still yields its
    // date while `complete` stays false.
    fields.date = line.substr(0, first);
    const size_t second = colon_from(line, after_separator(first, n));
    const size_t third = second == n ? n : colon_from(line, after_separator(second, n));
    if (second == n || third == n) return fields;
    fields.code = cut(line, after_separator(first, n), second, code_length);
    fields.user = cut(line, after_separator(second, n), third, kSearchUserRoom);
    fields.complete = true;
    return fields;
}

SearchDate search_date(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    int digits = 0;
    const size_t first_slash = text.find('/');
    const bool two_slashes = first_slash != std::string_view::npos && text.find('/', first_slash + 1) != std::string_view::npos;
    // Fixed positions: "05-03-124" gives month 5, day 3, year 124.
    if (!two_slashes && text.size() >= 8) {
        SearchDate date;
        date.month = read_number(text, 0, digits);
        date.day = read_number(text, 3, digits);
        date.year = read_number(text, 6, digits);
        return date;
    }
    // Missing parts stay 0: "12/5" gives month 12, day 5, year 0.
    int32_t parts[3] = {0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        parts[i] = read_number(text, at, digits);
        if (at >= text.size()) break;
        const size_t slash = text.find('/', at);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return SearchDate{parts[2], parts[0], parts[1]};
}

bool search_date_in_range(const SearchDate& begin, const SearchDate& end, const SearchDate& line) {
    if (begin.year < line.year && line.year < end.year) return true;
    if (begin.year == line.year && line.year == end.year) {
        if (begin.month < line.month && line.month < end.month) return true;
        // Must come before the one-sided tests: for 5/10 to 5/20 of one year, the begin test alone
        // would let 5/25 through.
        if (line.month == begin.month && line.month == end.month) return begin.day <= line.day && line.day <= end.day;
        if (line.month == begin.month) return line.day >= begin.day;
        if (line.month == end.month) return line.day <= end.day;
        return false;
    }
    // The other end lies in another year here, so one bound decides. For 11/20/123 to 2/10/124,
    // 12/1/123 passes on this line and 2/15/124 fails on the next.
    if (begin.year == line.year) return line.month > begin.month || (line.month == begin.month && line.day >= begin.day);
    if (end.year == line.year) return line.month < end.month || (line.month == end.month && line.day <= end.day);
    return false;
}

bool search_code_matches(const SearchFields& fields, std::string_view typed, size_t code_length) {
    // Unlike a name, the typed code is not cut: one longer than `code_length` matches nothing,
    // even where a line's cut code equals its beginning.
    return fields.complete && typed.size() <= code_length && equal_folded(fields.code, typed);
}

bool search_user_matches(const SearchFields& fields, std::string_view typed) {
    if (!fields.complete) return false;
    return equal_folded(fields.user, typed.substr(0, kSearchUserRoom));
}

bool search_code_may_match(std::string_view line, std::string_view typed) {
    const size_t first = line.find(':');
    // Checked before substr(), which would throw on a start past the end.
    if (first == std::string_view::npos || first + 2 + typed.size() > line.size()) return false;
    return equal_folded(line.substr(first + 2, typed.size()), typed);
}

bool search_user_may_match(std::string_view line, std::string_view typed) {
    const size_t first = line.find(':');
    if (first == std::string_view::npos) return false;
    const size_t second = colon_from(line, after_separator(first, line.size()));
    const std::string_view name = typed.substr(0, kSearchUserRoom);
    // Also refuses a line without a second ':', since `second` is then the line's length.
    if (second + 2 + name.size() > line.size()) return false;
    return equal_folded(line.substr(second + 2, name.size()), name);
}

}  // namespace sim
