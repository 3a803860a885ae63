// The DOS clock, which belongs to the machine (under marrick-sim a session can run on any date
// and at any speed).
#pragma once

#include <cstdint>

namespace platform {

struct DosTime {
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};

struct DosDate {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t day_of_week = 0;
};

// int 21h function 2Ch.
DosTime dos_get_time();
// int 21h function 2Ah.
DosDate dos_get_date();

// The date and the time of one moment. They come from two calls and midnight may fall between
// them; the date is read on both sides of the time, and the time again when the date changed,
// so a time of 23:59:59 is never paired with the next day's date.
void dos_get_date_and_time(DosDate& date, DosTime& time);

// The DOS date and time of a moment given as microseconds from 1 January 1970 (the machine's
// own count, a plain calendar with no time zone), as int 21h 2Ah and 2Ch give them.
void dos_date_and_time_of(int64_t micros, DosDate& date, DosTime& time);

// Whole seconds since 1 January 1970 by the DOS clock (time first, then date), for time limits.
int64_t clock_seconds();

}  // namespace platform
