#include "door/platform/clock.h"

#include "door/platform/raise.h"

namespace platform {

DosTime dos_get_time() {
    wire::Registers regs;
    regs.ax = wire::make_word(wire::kDosGetTime, 0);
    raise(wire::kVectorDos, regs);
    return DosTime{wire::high_byte(regs.cx), wire::low_byte(regs.cx), wire::high_byte(regs.dx), wire::low_byte(regs.dx)};
}

DosDate dos_get_date() {
    wire::Registers regs;
    regs.ax = wire::make_word(wire::kDosGetDate, 0);
    raise(wire::kVectorDos, regs);
    return DosDate{regs.cx, wire::high_byte(regs.dx), wire::low_byte(regs.dx), wire::low_byte(regs.ax)};
}

namespace {

// Days from 1 January 1970 to the given Gregorian date (the machine's clock is an ordinary
// one; only the host's day numbers follow a calendar of their own).
int64_t days_from_epoch(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

}  // namespace

void dos_date_and_time_of(int64_t micros, DosDate& date, DosTime& time) {
    constexpr int64_t kMicrosPerSecond = 1000000;
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t rest = micros % kMicrosPerSecond;
    if (rest < 0) {
        rest += kMicrosPerSecond;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t in_day = seconds % 86400;
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    time.hour = static_cast<uint8_t>(in_day / 3600);
    time.minute = static_cast<uint8_t>(in_day / 60 % 60);
    time.second = static_cast<uint8_t>(in_day % 60);
    time.hundredths = static_cast<uint8_t>(rest / 10000);
    date.day_of_week = static_cast<uint8_t>(((days % 7) + 11) % 7);  // day 0 was a Thursday (4)
    // The inverse of days_from_epoch.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    date.day = static_cast<uint8_t>(day_of_year - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<uint8_t>(mp < 10 ? mp + 3 : mp - 9);
    date.year = static_cast<uint16_t>(year_of_era + era * 400 + (date.month <= 2 ? 1 : 0));
}

void dos_get_date_and_time(DosDate& date, DosTime& time) {
    date = dos_get_date();
    time = dos_get_time();
    for (DosDate after = dos_get_date(); after.day != date.day || after.month != date.month ||
                                         after.year != date.year;
         after = dos_get_date()) {
        date = after;
        time = dos_get_time();
    }
}

// A deadline a day off would end every running time limit at once.
int64_t clock_seconds() {
    DosDate date;
    DosTime time;
    dos_get_date_and_time(date, time);
    return days_from_epoch(date.year, date.month, date.day) * 86400 + time.hour * 3600 +
           time.minute * 60 + time.second;
}

}  // namespace platform
