/*
 * Reads the DOS clock through int 21h and converts microsecond counts into the same fields. The
 * date and time reads each raise one interrupt; the paired read repeats them until the date holds
 * still, and the seconds count builds on that pair.
 */
#include "door/platform/clock.h"

#include "door/platform/raise.h"
#include "wire/civil_clock.h"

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
    // The year fills CX, while the weekday comes back in AL, 0 for Sunday.
    return DosDate{regs.cx, wire::high_byte(regs.dx), wire::low_byte(regs.dx), wire::low_byte(regs.ax)};
}

void dos_date_and_time_of(int64_t micros, DosDate& date, DosTime& time) {
    const wire::CivilTime t = wire::micros_to_civil(micros);
    time.hour = static_cast<uint8_t>(t.hour);
    time.minute = static_cast<uint8_t>(t.minute);
    time.second = static_cast<uint8_t>(t.second);
    // Hundredths run 0 to 99: 345678 microseconds give 34.
    time.hundredths = static_cast<uint8_t>(t.microsecond / 10000);
    date.day_of_week = static_cast<uint8_t>(t.weekday);
    date.day = static_cast<uint8_t>(t.day);
    date.month = static_cast<uint8_t>(t.month);
    date.year = static_cast<uint16_t>(t.year);
}

void dos_get_date_and_time(DosDate& date, DosTime& time) {
    date = dos_get_date();
    time = dos_get_time();
    // A changed date becomes the new candidate, and its fresh time must pass the same check.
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
    // Hundredths are dropped: 2 January 1970, 01:00:05 gives 86400 + 3600 + 5 = 90005.
    return wire::days_from_civil(date.year, date.month, date.day) * 86400 + time.hour * 3600 +
           time.minute * 60 + time.second;
}

}  // namespace platform
