// The manager's search as the door runs it, line by line, for the console's answers: which
// fields a log line gives and how a code, a user name and a date range are matched. The door's
// own code cannot be linked into marrick-sim, so these rules stand here a second time, and a
// session test holds the two to the same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sim {

// A line is date ": " code ": " user name ": " rest; each field starts two characters after
// its separator and ends before the next ':'.
struct SearchFields {
    std::string_view date;  // before the first ':', however long
    std::string_view code;  // cut to the code length
    std::string_view user;  // cut to kSearchUserRoom
    bool complete = false;  // all three separators found; else no code or user search matches
};

// The search compares the first 32 characters of a name, of the line's and of the typed one.
constexpr size_t kSearchUserRoom = 32;

SearchFields search_fields(std::string_view line, size_t code_length);

// A date as the search compares it: `year` counts years since 1900, as the log writes it.
struct SearchDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
};

// A log line's date field by the door's rule: blanks around it dropped; two '/' or fewer than
// eight characters: the parts between '/'; otherwise the numbers at positions 0, 3 and 6.
SearchDate search_date(std::string_view date_field);

// The door's range test, rule by rule: exactly the dates from `begin` to `end` when `begin` is
// not later than `end`.
bool search_date_in_range(const SearchDate& begin, const SearchDate& end, const SearchDate& line);

// The code test: the line's code field is the typed code, letters A to Z in either case.
bool search_code_matches(const SearchFields& fields, std::string_view typed, size_t code_length);

// The name test: the first 32 characters of both, letters A to Z in either case.
bool search_user_matches(const SearchFields& fields, std::string_view typed);

// Whether a line can pass the code test (or the name test) at all: its code (name) field would
// begin with the typed text. Most lines of a long log fail here, after one short look for the
// first ':' (the first two), without their fields taken.
bool search_code_may_match(std::string_view line, std::string_view typed);
bool search_user_may_match(std::string_view line, std::string_view typed);

}  // namespace sim
