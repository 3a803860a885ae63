/*
 * Converts between calendar fields and a count of microseconds, and scales real elapsed time into
 * machine time and back. Clock text and the local wall time are both filled into a CivilTime and
 * turned into a count by civil_to_micros. MachineClock adds scaled real time and jumps to such a
 * count, and micros_to_civil turns a count back into fields. The time zone matters only in
 * local_now_micros; everywhere else a day has exactly 86400 seconds.
 */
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

// Days from 1 January 1970 to a Gregorian date (negative before it).
int64_t days_from_civil(int64_t year, int month, int day) {
    // January and February count as the end of the year before, so a leap day is the last day of
    // its counted year and shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so the 399 makes it round down: year -1 gives -400 / 400 =
    // -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int64_t civil_to_micros(const CivilTime& time) {
    const int64_t days = days_from_civil(time.year, time.month, time.day);
    const int64_t seconds = days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
    return seconds * kMicrosPerSecond + time.microsecond;
}

CivilTime micros_to_civil(int64_t micros) {
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t rest = micros % kMicrosPerSecond;
    // A remainder takes the sign of the dividend, so times before 1970 borrow from the next larger
    // unit: -1 becomes second -1 with 999999 microseconds, then day -1 at 23:59:59.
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
    CivilTime t;
    t.hour = static_cast<int>(in_day / 3600);
    t.minute = static_cast<int>(in_day / 60 % 60);
    t.second = static_cast<int>(in_day % 60);
    t.microsecond = static_cast<int>(rest);
    // The remainder lies in -6..6, and adding 11 (4 + 7) keeps it positive: day -1 gives 10 % 7 =
    // 3, a Wednesday.
    t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // day 0 was a Thursday (4)
    // The inverse of days_from_civil.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    // The corrections take out the leap days before dividing by 365: the era's last day, 146096,
    // gives 145999 / 365 = 399, still inside the era.
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    t.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    // mp counts from March, so 10 and 11 are January and February, which belong to the following
    // calendar year.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(year_of_era + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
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
