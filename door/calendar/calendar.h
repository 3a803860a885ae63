// Every date of the door. Day numbers and date stamps follow the host's own calendar, in which
// every year whose distance from 1900 is divisible by 4 has a 29 February (1900 included): day
// numbers must match the host's. The machine's clock is an ordinary Gregorian one: the start
// time and the totals' days of the year follow it.
#pragma once

#include <cstdint>
#include <ctime>

#include "door/platform/clock.h"

namespace calendar {

// 1 January 1900 is day 1; 0 is no valid day. Every day of 1900 to 2078 has its number.
using DayNumber = uint16_t;

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2078;     // the last year whose every day fits a DayNumber
constexpr int kYearStartCount = 180;  // 1900 (entry 0) to 2079 (entry 179)

struct DateStamp {
    uint16_t day_number = 0;
    uint16_t packed_time = 0;  // hour * 128 + minute
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    // "%02d/%02d/%02d %02d:%02d": at most 15 characters and the zero. Two-digit fields in
    // range give 14; a year from 2000 on prints as three digits.
    char text[16] = {};
};

// Days before 1 January of 1900 + i.
extern const uint16_t year_starts[kYearStartCount];

// Every field from the DOS clock.
void today_stamp(DateStamp& stamp);
// The stamp's day_number from its year (1993 or 93), month and day; 0 outside 1900 to 2078.
void day_number_of(DateStamp& stamp);
// The stamp's text from its month, day, year, hour and minute.
void stamp_text(DateStamp& stamp);

// ---- The machine's clock ------------------------------------------------------------------

struct DosClock {
    platform::DosTime time;
    platform::DosDate date;
};
// The date and the time of one moment.
DosClock read_dos_clock();

// The Gregorian rule: every fourth year, but not a century unless it is a fourth one.
bool is_leap_year(int year);
int days_in_year(int year);

// The clock's reading as the local broken-down time (tm_yday counted as the Gregorian calendar
// does; a month out of range counts as January).
std::tm local_time_of(const DosClock& clock);

}  // namespace calendar
