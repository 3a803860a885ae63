/*
 * Text and dates from a query or the door's files are turned into checked values here, and back
 * into text for the answers. Dates pass through CivilDate: read_date() and logged_date() let in
 * only real ones, and day_number() and civil_date() convert them to and from a plain count of
 * days, so ranges can be measured and stepped through. Bad input gives an empty optional or a
 * reason, which refused() can wrap as an answer.
 */
#include "sim/host/console_query.h"

#include <algorithm>
#include <cstdio>

#include "sim/base/json_text.h"
#include "sim/host/log_search_rules.h"
#include "sim/terminal/cp437.h"
#include "wire/civil_clock.h"

namespace sim::console {

ConsoleAnswer refused(const std::string& why) { return ConsoleAnswer{400, json::error_object(why)}; }

std::string door_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The cast matters where char is signed: a byte above 127 would otherwise be negative.
    for (const char c : bytes) out += cp437::to_utf8(static_cast<uint8_t>(c));
    return out;
}

std::string check_text(const std::string& text) { return json::is_utf8(text) ? text : door_text(text); }

std::optional<std::string> typed_text(const std::string& utf8) {
    std::string out;
    cp437::Utf8Decoder decoder;
    for (const char c : utf8) {
        const int byte = decoder.feed(static_cast<uint8_t>(c));
        if (byte == cp437::Utf8Decoder::kPending) continue;
        if (byte == cp437::Utf8Decoder::kNone || byte < 32 || byte == 127) return std::nullopt;
        out += static_cast<char>(byte);
    }
    // A decoder with nothing pending gives 'x' back as itself; any other result means the text
    // ended inside a character.
    if (decoder.feed('x') != 'x') return std::nullopt;  // a character cut short at the end
    return out;
}

bool is_leap(int year) { return wire::is_leap_year(year); }

namespace {

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Years are counted from March, so a leap day falls at the end of its year, and are grouped in
// eras of 400 years, 146097 days each. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
// 135080; 4 * 146097 + 135080 is 719468, which the last term brings to 0.
int64_t day_number(const CivilDate& date) {
    const int year = date.year, month = date.month, day = date.day;
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

CivilDate civil_date(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<int>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last term serves an era's final day: for
    // 2000-02-29 doe is 146096, and 146096 - 100 + 4 - 1 gives year 399, where without the 1 it
    // would give 400.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    const int month = mp + (mp < 10 ? 3 : -9);
    return CivilDate{static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0), month, day};
}

namespace {

// Does not check the text's length; callers make sure that from + count lies within it.
bool digits_at(const std::string& text, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

int number_at(const std::string& text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace

bool all_digits(const std::string& text) { return !text.empty() && digits_at(text, 0, text.size()); }

std::optional<CivilDate> read_date(const std::string& text, bool month_allowed) {
    const bool month_only = month_allowed && text.size() == 7;
    // The length is settled first, since the fixed positions read below rely on it.
    if (text.size() != 10 && !month_only) return std::nullopt;
    if (!digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2)) return std::nullopt;
    if (!month_only && (text[7] != '-' || !digits_at(text, 8, 2))) return std::nullopt;
    CivilDate date{number_at(text, 0, 4), number_at(text, 5, 2), month_only ? 1 : number_at(text, 8, 2)};
    if (date.year < kFirstYear || date.year > kLastYear || date.month < 1 || date.month > 12) return std::nullopt;
    // Comes after the month check, because days_in_month() uses the month as an index. 2023-02-29
    // fails here, as that February has 28 days.
    if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return std::nullopt;
    return date;
}

std::string date_text(const CivilDate& d, bool with_day) {
    char text[40];  // room for any three ints (11 characters each), the dashes and the zero
    if (with_day) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d", d.year, d.month);
    }
    return text;
}

std::optional<CivilDate> logged_date(std::string_view field) {
    const SearchDate d = search_date(field);
    // A logged year of 124 becomes 2024.
    const int year = d.year + kFirstYear;
    if (d.year < 0 || year > kLastYear || d.month < 1 || d.month > 12) return std::nullopt;
    if (d.day < 1 || d.day > days_in_month(year, d.month)) return std::nullopt;
    return CivilDate{year, d.month, d.day};
}

std::optional<std::string> unknown_or_long(const ConsoleQuery& query, std::initializer_list<const char*> names,
                                           size_t max) {
    // A pair, not a structured binding: the fuzzing build's compiler cannot capture a binding.
    for (const auto& parameter : query) {
        const std::string& name = parameter.first;
        const std::string& value = parameter.second;
        if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; })) {
            // The name is the client's own and has no bound yet, so only its first 32 bytes are
            // echoed.
            return "unknown parameter '" + name.substr(0, 32) + "'";
        }
        if (value.size() > max) return name + ": longer than " + std::to_string(max) + " bytes";
    }
    return std::nullopt;
}

// The pointer leads into the query itself and lasts only as long as that entry. A parameter given
// without a value yields an empty string, not null.
const std::string* param(const ConsoleQuery& query, const char* name) {
    const auto at = query.find(name);
    return at == query.end() ? nullptr : &at->second;
}


}  // namespace sim::console
