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

// Whole seconds since 1 January 1970 by the DOS clock (time first, then date), for time limits.
int64_t clock_seconds();

}  // namespace platform
