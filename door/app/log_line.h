// The redemption log's lines as the search reads them, and the dates it compares. Pure functions
// over text: no file, no host, nothing allocated, so they can be fed any bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// A stretch of a line, not zero-terminated.
struct TextSpan {
    const char* text = nullptr;
    size_t length = 0;
};

// What a search reads of one log line. The line is
//   date ": " code ": " user name ": " rest
// and each field starts two characters after its separator and ends before the next ':'.
struct LogFields {
    TextSpan date;  // before the first ':', however long
    TextSpan code;  // cut to the code length
    TextSpan user;  // cut to kUserFieldRoom
    // All three separators were found. A line without them is no redemption line: its code and
    // user fields are empty and it matches no code or user search.
    bool complete = false;
};

// A user name in the log is the caller's record name: 31 characters, but the search compares
// the first 32 of both sides.
constexpr size_t kUserFieldRoom = 32;

// `line` holds `length` characters (no line end); the fields point into it.
LogFields log_fields(const char* line, size_t length, size_t code_length);

// Code and user tests, letters A to Z folded. `typed` is zero-terminated; the forms with
// `typed_length` take its strlen from a caller that tests many lines against one text.
bool code_matches(const LogFields& fields, const char* typed, size_t code_length);
bool user_matches(const LogFields& fields, const char* typed);
bool code_matches(const LogFields& fields, const char* typed, size_t typed_length, size_t code_length);
bool user_matches(const LogFields& fields, const char* typed, size_t typed_length);

// A log line as it stands in a text reader's read-ahead, raw: CR LF line ends, Ctrl-Z past lines.
struct RawLine {
    const char* text = nullptr;  // the line's characters, where they lie
    size_t taken = 0;            // raw bytes up to and including the line feed
    size_t length = 0;           // the line's characters, its line end dropped
    LogFields fields;            // as log_fields gives them for those characters
};

// Whether `bytes` start with a line that the search reads exactly as it stands: its line feed
// lies within the `available` bytes, no Ctrl-Z or zero byte comes before it, and the reader would
// hand it over whole into `room` (room - 1 characters with the line feed). Such a line can be
// tested in place, and copied out only when it is shown; any other is left to the reader's own
// rules. One pass over the bytes finds the line end and the separators together.
bool take_raw_line(const uint8_t* bytes, size_t available, size_t room, size_t code_length, RawLine& line);

// The first position from `from` in the raw bytes where a line may hold `typed` (its first two
// characters there, letters in either case; a few other bytes pass too), or a Ctrl-Z or zero byte
// is; `available` when there is none. A plain line wholly before it cannot match a code or user
// search for `typed` (of `typed_length` characters, at least one), and needs no closer look.
size_t next_possible_start(const uint8_t* bytes, size_t from, size_t available, const char* typed,
                           size_t typed_length);

// A date as the search compares it. `year` counts years since 1900, as the log writes it.
struct LogDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
};

// A date text's three numbers, and how many digits its year had.
struct DateParts {
    int32_t month = 0;
    int32_t day = 0;
    int32_t year = 0;
    int year_digits = 0;
};

// Blanks (32 and 9) around the text are dropped first. A text with two '/', or one shorter than
// eight characters: month, day and year are the parts between '/', a missing part reading as 0
// (1/15/1994, 10/5/93, 1/5). Any other: month, day and year start at positions 0, 3 and 6
// (mm/dd/yy). Each is a decimal number by the text-file rule; the year is read whole.
DateParts read_date_parts(const char* text, size_t length);

// A log line's date: its year is already years since 1900 (93, 100, 126).
LogDate log_date(TextSpan date_field);

// A date the manager typed: a year of one or two digits is 19yy for 80 to 99 and 20yy for 00 to
// 79; three digits are years since 1900, as the log writes them; four digits are the year.
LogDate typed_date(const char* text);

// The range test of the search, rule by rule. It selects exactly the dates from `begin` to
// `end`, both included, whenever `begin` is not later than `end`; a reversed range selects
// what the rules give.
bool date_in_range(const LogDate& begin, const LogDate& end, const LogDate& line);

// Drops a line's last character when it is the line feed; returns the new length. A line cut
// by the reader's room, or the file's last line without a line end, keeps every character.
size_t drop_line_feed(char* line, size_t length);

}  // namespace app
