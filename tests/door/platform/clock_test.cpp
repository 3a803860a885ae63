#include <gtest/gtest.h>

#include "door/platform/clock.h"
#include "door/platform/raise.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

class Clock : public HostTest {};

// Time limits take whole seconds from two DOS calls; with midnight between the time and the date
// a deadline would be a day off, and every wait then ends at once.
TEST_F(Clock, SecondsStayRightWhenMidnightFallsBetweenTheCalls) {
    machine.set_clock(2026, 12, 22, 23, 59, 59);
    bool time_was_read = false;
    machine.on_interrupt = [&](uint8_t vector, wire::Registers& regs) {
        if (vector != wire::kVectorDos) return false;
        // The clock ticks on right after each time read: the next call already sees the new day.
        if (time_was_read) machine.clock_ms += 1000;
        time_was_read = wire::high_byte(regs.ax) == wire::kDosGetTime;
        return false;
    };
    const int64_t seconds = platform::clock_seconds();
    EXPECT_GE(seconds, machine.clock_seconds() - 2);
    EXPECT_LE(seconds, machine.clock_seconds());
}

// A door under marrick-sim reads the machine's clock from the shared region and turns its count
// of microseconds into the DOS date and time itself, as the machine would have answered.
TEST(ClockOfTheMachine, MicrosecondsBecomeTheDosDateAndTime) {
    struct Case {
        int64_t seconds;
        int micros;
        uint16_t year;
        uint8_t month, day, weekday, hour, minute, second, hundredths;
    };
    const Case cases[] = {
        {0, 0, 1970, 1, 1, 4, 0, 0, 0, 0},                         // day 0, a Thursday
        {315532799, 999999, 1979, 12, 31, 1, 23, 59, 59, 99},      // the last moment before DOS's range
        {951782400, 0, 2000, 2, 29, 2, 0, 0, 0, 0},                // a leap day of a century's year
        {1798761599, 990000, 2026, 12, 31, 4, 23, 59, 59, 99},
        {4102444799, 5000, 2099, 12, 31, 4, 23, 59, 59, 0},        // DOS's last day
        {-1, 0, 1969, 12, 31, 3, 23, 59, 59, 0},
    };
    for (const Case& c : cases) {
        platform::DosDate date;
        platform::DosTime time;
        platform::dos_date_and_time_of(c.seconds * 1000000 + c.micros, date, time);
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(date.day_of_week, c.weekday);
        EXPECT_EQ(time.hour, c.hour);
        EXPECT_EQ(time.minute, c.minute);
        EXPECT_EQ(time.second, c.second);
        EXPECT_EQ(time.hundredths, c.hundredths);
    }
}

}  // namespace
}  // namespace host_test
