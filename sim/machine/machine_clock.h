// The machine's clock: the DOS date and time that the door reads, and the time on which every
// kernel timer (pause) runs. It starts where --clock says, runs --clock-rate times as fast as
// real time, and a script can move it on.
//
// Machine time is kept as microseconds of local wall time counted from 1 January 1970, as if
// that wall time were UTC: the door sees a plain calendar with no time zone and no daylight
// saving jumps, as a DOS clock does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/base/time_source.h"
#include "wire/civil_clock.h"

namespace sim {

// The calendar is the door's as well: it reads the date and time from the shared clock.
using wire::CivilTime;
using wire::days_from_civil;
using wire::kMicrosPerSecond;
using wire::micros_to_civil;

int64_t civil_to_micros(const CivilTime& time);

// "YYYY-MM-DDTHH:MM:SS" (years 1980..2099, the DOS clock's range) as machine microseconds.
std::optional<int64_t> parse_clock_text(const std::string& text);

// The local wall time now, as machine microseconds.
int64_t local_now_micros();

class MachineClock {
public:
    MachineClock(int64_t start_micros, double rate, RealClock::time_point real_start = RealClock::now())
        : start_micros_(start_micros), rate_(rate), real_start_(real_start) {}

    int64_t now_micros(RealClock::time_point real_now = RealClock::now()) const;
    // The clock jumps ahead (a script's @clock); timers due by then fire.
    void advance(int64_t micros) { advanced_micros_ += micros; }
    // What now_micros adds the real time since real_start() to, and at what rate: all a door
    // needs to read the clock for itself.
    int64_t base_micros() const { return start_micros_ + advanced_micros_; }
    RealClock::time_point real_start() const { return real_start_; }
    double rate() const { return rate_; }
    // Real time left until the machine clock reads `deadline_micros` (zero when it already does),
    // at most a day.
    std::chrono::microseconds real_until(int64_t deadline_micros,
                                         RealClock::time_point real_now = RealClock::now()) const;

private:
    int64_t start_micros_;
    double rate_;
    RealClock::time_point real_start_;
    int64_t advanced_micros_ = 0;
};

// The kernel's pause counts ticks of the PC timer: 18.2 a second.
constexpr double kTicksPerSecond = 18.2;
int64_t ticks_to_micros(uint16_t ticks);

}  // namespace sim
