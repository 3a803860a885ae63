#include "sim/machine/machine_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

// One day. real_until clamps to it before casting, because converting a double beyond the range of
// int64_t is undefined.
constexpr double kLongestRealWaitMicros = 86400.0 * 1e6;

}  // namespace

int64_t civil_to_micros(const CivilTime& time) {
    const int64_t days = days_from_civil(time.year, time.month, time.day);
    const int64_t seconds = days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
    return seconds * kMicrosPerSecond + time.microsecond;
}

std::optional<int64_t> parse_clock_text(const std::string& text) {
    CivilTime t;
    char tee = 0;
    int consumed = 0;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &tee, &t.hour,
                    &t.minute, &t.second, &consumed) != 7 ||
        consumed != 19 || tee != 'T') {
        return std::nullopt;
    }
    // sscanf also takes a sign as part of a number, so "+5" would pass as a month without this
    // check.
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    if (t.year < 1980 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 ||
        t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    // A day past the month's end would roll over into the next month: refuse it.
    const CivilTime back = micros_to_civil(civil_to_micros(t));
    if (back.day != t.day || back.month != t.month) return std::nullopt;
    return civil_to_micros(t);
}

int64_t local_now_micros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    CivilTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    // tm_sec can be 60 in a leap second, which the machine's calendar does not have.
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    t.microsecond = static_cast<int>(now.tv_nsec / 1000);
    return civil_to_micros(t);
}

// Only real time is multiplied by the rate; jumps are added as they are.
int64_t MachineClock::now_micros(RealClock::time_point real_now) const {
    const double real_micros =
        std::chrono::duration<double, std::micro>(real_now - real_start_).count();
    return start_micros_ + advanced_micros_ + static_cast<int64_t>(std::floor(real_micros * rate_));
}

std::chrono::microseconds MachineClock::real_until(int64_t deadline_micros,
                                                   RealClock::time_point real_now) const {
    const int64_t left = deadline_micros - now_micros(real_now);
    if (left <= 0) return std::chrono::microseconds(0);
    // Rounded up, so that the clock has reached the deadline when the wait is over. A clock all
    // but stopped puts a timer beyond any wait poll can take (or a 64-bit count can hold): it is
    // looked at again after a day.
    const double real = std::ceil(static_cast<double>(left) / rate_);
    // At rate 2, 3 microseconds left are 1.5 real ones, so the wait is 2.
    return std::chrono::microseconds(static_cast<int64_t>(std::min(real, kLongestRealWaitMicros)));
}

int64_t ticks_to_micros(uint16_t ticks) {
    return static_cast<int64_t>(std::llround(static_cast<double>(ticks) * 1e6 / kTicksPerSecond));
}

}  // namespace sim
