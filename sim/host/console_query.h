// A console query's parameters as the console reads them (bounded, dates checked), and text
// between the door's files (CP437) and the browser (UTF-8): what the console's answers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "sim/host/console_data.h"

namespace sim::console {

// 400 and {"error":"<why>"}.
ConsoleAnswer refused(const std::string& why);

// Text of the door's files as a browser shows it.
std::string door_text(std::string_view bytes);

// A line of check's: its paths are the host's, UTF-8, its codes and names the door's files', CP437.
// A line that is UTF-8 throughout is taken as it stands; any other is the door's text.
std::string check_text(const std::string& text);

// A query's text as the door would have it typed: CP437. Nothing when a character has no CP437
// byte, or is a control character no terminal line carries.
std::optional<std::string> typed_text(const std::string& utf8);

struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// The years a date of the console may name: those the log's dates can hold, from 1900 (year 0
// of the log) to the DOS clock's last.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2099;

bool is_leap(int year);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t day_number(const CivilDate& date);
CivilDate civil_date(int64_t days);

// "YYYY-MM-DD", or with `month_allowed` also "YYYY-MM" (its first day); a real date of the years
// above.
std::optional<CivilDate> read_date(const std::string& text, bool month_allowed);

// "YYYY-MM-DD", or "YYYY-MM" without the day.
std::string date_text(const CivilDate& date, bool with_day);

// A log line's date as a calendar date, by the search's reading of it: the door writes years
// since 1900. Nothing for a date no calendar has.
std::optional<CivilDate> logged_date(std::string_view field);

// Whether the text is digits and nothing else (and something).
bool all_digits(const std::string& text);

// Why the query does not do: a parameter not among `names`, or one longer than `max` bytes.
std::optional<std::string> unknown_or_long(const ConsoleQuery& query, std::initializer_list<const char*> names,
                                           size_t max);

// The parameter's value, or null when the query has none.
const std::string* param(const ConsoleQuery& query, const char* name);

}  // namespace sim::console
