#include "door/calendar/calendar.h"

#include <cstdio>

#include "wire/civil_clock.h"

namespace calendar {

// Days before 1 January of 1900 + i: 365 * i + (i + 3) / 4. The entry of 2079 is the last that
// fits a DayNumber; day numbers up to 65535 then fall within 2079.
constexpr uint16_t year_starts[kYearStartCount] = {
        0,   366,   731,  1096,  1461,  1827,  2192,  2557,  2922,  3288,  // 1900
     3653,  4018,  4383,  4749,  5114,  5479,  5844,  6210,  6575,  6940,  // 1910
     7305,  7671,  8036,  8401,  8766,  9132,  9497,  9862, 10227, 10593,  // 1920
    10958, 11323, 11688, 12054, 12419, 12784, 13149, 13515, 13880, 14245,  // 1930
    14610, 14976, 15341, 15706, 16071, 16437, 16802, 17167, 17532, 17898,  // 1940
    18263, 18628, 18993, 19359, 19724, 20089, 20454, 20820, 21185, 21550,  // 1950
    21915, 22281, 22646, 23011, 23376, 23742, 24107, 24472, 24837, 25203,  // 1960
    25568, 25933, 26298, 26664, 27029, 27394, 27759, 28125, 28490, 28855,  // 1970
    29220, 29586, 29951, 30316, 30681, 31047, 31412, 31777, 32142, 32508,  // 1980
    32873, 33238, 33603, 33969, 34334, 34699, 35064, 35430, 35795, 36160,  // 1990
    36525, 36891, 37256, 37621, 37986, 38352, 38717, 39082, 39447, 39813,  // 2000
    40178, 40543, 40908, 41274, 41639, 42004, 42369, 42735, 43100, 43465,  // 2010
    43830, 44196, 44561, 44926, 45291, 45657, 46022, 46387, 46752, 47118,  // 2020
    47483, 47848, 48213, 48579, 48944, 49309, 49674, 50040, 50405, 50770,  // 2030
    51135, 51501, 51866, 52231, 52596, 52962, 53327, 53692, 54057, 54423,  // 2040
    54788, 55153, 55518, 55884, 56249, 56614, 56979, 57345, 57710, 58075,  // 2050
    58440, 58806, 59171, 59536, 59901, 60267, 60632, 60997, 61362, 61728,  // 2060
    62093, 62458, 62823, 63189, 63554, 63919, 64284, 64650, 65015, 65380,  // 2070
};

namespace {

constexpr bool year_starts_follow_the_rule() {
    for (int i = 0; i < kYearStartCount; ++i) {
        if (year_starts[i] != 365 * i + (i + 3) / 4) return false;
    }
    return true;
}
static_assert(year_starts_follow_the_rule());

// Years counted from 1900 that day_number_of accepts.
constexpr int kLastYearIndex = kLastYear - kFirstYear;

// Days in the months before `month` (1 to 12) of a year with or without a 29 February. Both
// calendars share it: only their rule for a 29 February differs.
unsigned days_before_month(int month, bool leap) {
    static constexpr uint16_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return kDaysBefore[month - 1] + (leap && month > 2 ? 1u : 0u);
}

// The host's rule, for the year counted from 1900.
bool host_leap_year(int year_index) { return year_index % 4 == 0; }

// Days before 1 January of the year plus the months before `month` plus `day`, modulo 65536;
// 0 when the year or the month is out of range (the host has no day for them).
DayNumber count_days(int year_index, int month, int day) {
    if (year_index < 0 || year_index > kLastYearIndex) return 0;
    if (month < 1 || month > 12) return 0;
    const unsigned total = year_starts[year_index] + days_before_month(month, host_leap_year(year_index));
    return static_cast<DayNumber>(total + static_cast<unsigned>(day));
}

// A full year (1993) and a year counted from 1900 (93) both give the index.
int year_index_of(int year) { return year >= kFirstYear ? year - kFirstYear : year; }

}  // namespace

// Two DOS calls give the date and the time; read one after the other, midnight can fall between
// them and pair 23:59 with the next day. The platform's reading of one moment prevents that.
DosClock read_dos_clock() {
    DosClock clock;
    platform::dos_get_date_and_time(clock.date, clock.time);
    return clock;
}

void today_stamp(DateStamp& stamp) {
    const DosClock clock = read_dos_clock();
    stamp.year = clock.date.year;
    stamp.month = clock.date.month;
    stamp.day = clock.date.day;
    stamp.hour = clock.time.hour;
    stamp.minute = clock.time.minute;
    day_number_of(stamp);
    stamp.packed_time = static_cast<uint16_t>(stamp.hour * 128 + stamp.minute);
    stamp_text(stamp);
}

// The day is not tested: it is added as it stands, as the host does.
void day_number_of(DateStamp& stamp) {
    stamp.day_number = count_days(year_index_of(stamp.year), stamp.month, stamp.day);
}

// Fields out of their range print wider; snprintf keeps the text within its 16 bytes.
void stamp_text(DateStamp& stamp) {
    const int written = std::snprintf(stamp.text, sizeof stamp.text, "%02d/%02d/%02d %02d:%02d",
                                      static_cast<int>(stamp.month), static_cast<int>(stamp.day),
                                      static_cast<int>(stamp.year) - kFirstYear,
                                      static_cast<int>(stamp.hour), static_cast<int>(stamp.minute));
    if (written < 0) stamp.text[0] = '\0';
}

bool is_leap_year(int year) { return wire::is_leap_year(year); }

int days_in_year(int year) { return is_leap_year(year) ? 366 : 365; }

std::tm local_time_of(const DosClock& clock) {
    const platform::DosDate& date = clock.date;
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = clock.time.hour;
    tm.tm_min = clock.time.minute;
    tm.tm_sec = clock.time.second;
    tm.tm_wday = date.day_of_week;
    tm.tm_yday = static_cast<int>(days_before_month(month, is_leap_year(date.year))) + date.day - 1;
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace calendar
