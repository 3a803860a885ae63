#include "door/calendar/calendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door/platform/raise.h"
#include "tests/door/support/fake_machine.h"

namespace calendar {
namespace {

struct DayCase {
    uint16_t year;  // as given to day_number_of: a full year or one counted from 1900
    uint16_t month;
    uint16_t day;
    DayNumber number;
};

// The host's calendar has a 29 February in 1900; 1900..2018 keep the numbers the host has always
// stored; the range runs on to the last day of 2078.
constexpr DayCase kDays[] = {
    {1900, 1, 1, 1},         {1900, 2, 29, 60},     {1900, 3, 1, 61},      {1993, 1, 1, 33970},
    {93, 1, 1, 33970},       {0, 1, 1, 1},          {1993, 12, 31, 34334}, {1992, 2, 29, 33663},
    {2000, 2, 29, 36585},    {2018, 12, 31, 43465}, {2019, 1, 1, 43466},   {2019, 12, 2, 43801},
    {178, 12, 31, 65380},    {2078, 12, 31, 65380}, {2079, 1, 1, 0},       {179, 1, 1, 0},
    {1000, 1, 1, 0},         {1899, 12, 31, 0},
};

TEST(Calendar, DayNumbers) {
    for (const DayCase& c : kDays) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day) + " / " + std::to_string(c.number));
        DateStamp stamp;
        stamp.year = c.year;
        stamp.month = c.month;
        stamp.day = c.day;
        stamp.day_number = 12345;
        day_number_of(stamp);
        EXPECT_EQ(stamp.day_number, c.number);
    }
}

// Day by day through the host's calendar, every day has the number after the day before's.
TEST(Calendar, EveryDayHasTheNextNumber) {
    constexpr uint16_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned expected = 1;
    for (uint16_t year = 1900; year <= kLastYear; ++year) {
        for (uint16_t month = 1; month <= 12; ++month) {
            const uint16_t days = month == 2 && (year - 1900) % 4 == 0 ? 29 : kLengths[month - 1];
            for (uint16_t day = 1; day <= days; ++day, ++expected) {
                DateStamp stamp;
                stamp.year = year;
                stamp.month = month;
                stamp.day = day;
                day_number_of(stamp);
                ASSERT_EQ(stamp.day_number, expected) << year << "-" << month << "-" << day;
            }
        }
    }
    EXPECT_EQ(expected - 1, 65380u);
}

TEST(Calendar, YearStartsFollowTheRuleThrough2079) {
    EXPECT_EQ(year_starts[0], 0);
    EXPECT_EQ(year_starts[5], 1827);
    EXPECT_EQ(year_starts[118], 43100);
    EXPECT_EQ(year_starts[119], 43465);
    EXPECT_EQ(year_starts[kYearStartCount - 1], 65380);
}

TEST(Calendar, StampTexts) {
    DateStamp stamp;
    stamp.year = 1994;
    stamp.month = 3;
    stamp.day = 7;
    stamp.hour = 14;
    stamp.minute = 5;
    stamp_text(stamp);
    EXPECT_STREQ(stamp.text, "03/07/94 14:05");
    stamp.year = 2001;
    stamp_text(stamp);
    EXPECT_STREQ(stamp.text, "03/07/101 14:05");
    // Fields far out of range still end within the 16 bytes.
    stamp.year = 65535;
    stamp.month = 65535;
    stamp.day = 65535;
    stamp_text(stamp);
    EXPECT_LT(std::string(stamp.text).size(), sizeof stamp.text);
}

TEST(Calendar, TodayFromTheDosClock) {
    fake::machine.reset();
    fake::machine.set_clock(1993, 12, 31, 23, 59, 30);
    DateStamp stamp;
    today_stamp(stamp);
    EXPECT_EQ(stamp.day_number, 34334);
    EXPECT_EQ(stamp.packed_time, 3003);
    EXPECT_STREQ(stamp.text, "12/31/93 23:59");

    // A year past 2078 has no day number.
    fake::machine.set_clock(2079, 1, 1, 0, 1, 0);
    DateStamp later;
    today_stamp(later);
    EXPECT_EQ(later.day_number, 0);
    EXPECT_EQ(later.year, 2079);
    EXPECT_STREQ(later.text, "01/01/179 00:01");
    fake::machine.on_interrupt = nullptr;
}

// The clock ticks past midnight right after each time read, so the next call already sees the
// new day: the stamp must still be one moment, never 23:59 of the new day.
TEST(Calendar, TodayNeverPairsTheTimeWithTheNextDay) {
    fake::machine.reset();
    fake::machine.set_clock(1993, 12, 31, 23, 59, 59);
    bool time_was_read = false;
    fake::machine.on_interrupt = [&](uint8_t vector, wire::Registers& regs) {
        if (vector != wire::kVectorDos) return false;
        if (time_was_read) fake::machine.clock_ms += 1000;
        time_was_read = wire::high_byte(regs.ax) == wire::kDosGetTime;
        return false;
    };
    DateStamp stamp;
    today_stamp(stamp);
    fake::machine.on_interrupt = nullptr;
    const std::string text = stamp.text;
    EXPECT_TRUE(text == "12/31/93 23:59" || text == "01/01/94 00:00") << text;
    EXPECT_EQ(stamp.day_number, text[0] == '1' ? 34334 : 34335) << text;
}

TEST(StartTime, FromTheDosClock) {
    const std::tm tm = local_time_of({platform::DosTime{23, 59, 58, 99}, platform::DosDate{2024, 3, 1, 5}});
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 58);
    EXPECT_EQ(tm.tm_wday, 5);
    EXPECT_EQ(tm.tm_yday, 60);
    EXPECT_EQ(local_time_of({{}, platform::DosDate{2100, 3, 1, 1}}).tm_yday, 59);
    EXPECT_EQ(local_time_of({{}, platform::DosDate{1994, 12, 31, 6}}).tm_yday, 364);
}

// The clock's calendar is Gregorian, unlike the host's day numbers.
TEST(StartTime, GregorianYearLengths) {
    for (const auto& [year, days] : {std::pair{1900, 365}, {2000, 366}, {2024, 366}, {2025, 365}, {2100, 365}}) {
        EXPECT_EQ(days_in_year(year), days) << year;
    }
}

}  // namespace
}  // namespace calendar
