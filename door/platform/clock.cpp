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
