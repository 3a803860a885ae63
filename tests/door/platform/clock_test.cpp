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

}  // namespace
}  // namespace host_test
