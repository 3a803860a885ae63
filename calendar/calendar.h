// Day numbers and date stamps: the host's own calendar, in which every year whose distance from
// 1900 is divisible by 4 has a 29 February (1900 included). Day numbers must match the host's.
#pragma once

#include <cstdint>

#include "platform/clock.h"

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

void today_stamp(DateStamp& stamp);
void day_number_of(DateStamp& stamp);
void date_of_day_number(DateStamp& stamp);
void stamp_from_day_number(DateStamp& stamp);
void stamp_from_dos_packed(DateStamp& stamp);
void stamp_text(DateStamp& stamp);
DayNumber parse_day_number(const char* text);

struct DosClock {
    platform::DosTime time;
    platform::DosDate date;
};
DosClock read_dos_clock();

}  // namespace calendar
