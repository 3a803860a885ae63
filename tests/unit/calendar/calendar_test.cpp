/*
 * Checks the conversions between dates, 16-bit day numbers, packed times and stamp texts, with day
 * 1 on 1 January 1900 and 0 as the answer for a date that has no number. A DateStamp is input and
 * output at once: a test fills some fields, calls one function and looks at the fields it wrote.
 * The tests of today's date read the clock of the fake machine, a global they share, so they reset
 * it first and leave no interrupt hook behind. The parser is held against tables and then against
 * sscanf on random texts, where day_number_of supplies the expected number.
 */
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tests/unit/support/fake_machine.h"

namespace calendar {
namespace {

// A row goes one way only where the other would not give it back: year 93 is read as 1993 but
// returns as 1993, and number 65381 gives 1 January 2079 although that date itself gives 0.
enum class Way { Both, ToNumber, ToDate };

struct DayCase {
    uint16_t year;  // as given to day_number_of; date_of_day_number gives the full year
    uint16_t month;
    uint16_t day;
    DayNumber number;
    Way way;
};

// The host's calendar has a 29 February in 1900; 1900..2018 keep the numbers the host has always
// stored; the range runs on to the last day that fits a DayNumber (4 June 2079).
constexpr DayCase kDays[] = {
    {1900, 1, 1, 1, Way::Both},
    {1900, 2, 29, 60, Way::Both},
    {1900, 3, 1, 61, Way::Both},
    {1993, 1, 1, 33970, Way::Both},
    {93, 1, 1, 33970, Way::ToNumber},
    {0, 1, 1, 1, Way::ToNumber},
    {1993, 12, 31, 34334, Way::Both},
    {1992, 2, 29, 33663, Way::Both},
    {2000, 2, 29, 36585, Way::Both},
    {2018, 12, 31, 43465, Way::Both},
    {2019, 1, 1, 43466, Way::Both},
    {2019, 12, 2, 43801, Way::Both},
    {178, 12, 31, 65380, Way::ToNumber},
    {2078, 12, 31, 65380, Way::Both},
    {2079, 1, 1, 65381, Way::ToDate},
    {2079, 6, 4, 65535, Way::ToDate},
    {2079, 1, 1, 0, Way::ToNumber},
    {179, 1, 1, 0, Way::ToNumber},
    {1000, 1, 1, 0, Way::ToNumber},
    {1899, 12, 31, 0, Way::ToNumber},
};

TEST(Calendar, DayNumbersBothWays) {
    for (const DayCase& c : kDays) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day) + " / " + std::to_string(c.number));
        if (c.way != Way::ToDate) {
            DateStamp stamp;
            stamp.year = c.year;
            stamp.month = c.month;
            stamp.day = c.day;
            // Starts non-zero so that a row expecting 0 passes only if day_number_of really writes
            // the 0.
            stamp.day_number = 12345;
            day_number_of(stamp);
            EXPECT_EQ(stamp.day_number, c.number);
        }
        if (c.way != Way::ToNumber) {
            DateStamp stamp;
            stamp.day_number = c.number;
            date_of_day_number(stamp);
            EXPECT_EQ(stamp.year, c.year);
            EXPECT_EQ(stamp.month, c.month);
            EXPECT_EQ(stamp.day, c.day);
        }
    }
}

TEST(Calendar, EveryDayNumberRoundTrips) {
    // 65380 is 31 December 2078, the last number that comes back; from 65381 on the date is in
    // 2079, for which day_number_of answers 0.
    for (unsigned n = 1; n <= 65380; ++n) {
        DateStamp stamp;
        stamp.day_number = static_cast<DayNumber>(n);
        date_of_day_number(stamp);
        // The round trip alone could accept day 0 of a month in place of the last day of the month
        // before, if both add up to the same number.
        ASSERT_GE(stamp.day, 1) << n;
        stamp.day_number = 0;
        day_number_of(stamp);
        ASSERT_EQ(stamp.day_number, n);
    }
}

TEST(Calendar, DayZeroLeavesTheStampAsItWas) {
    DateStamp stamp;
    stamp.year = 1994;
    stamp.month = 3;
    stamp.day = 7;
    date_of_day_number(stamp);
    EXPECT_EQ(stamp.year, 1994);
    EXPECT_EQ(stamp.month, 3);
    EXPECT_EQ(stamp.day, 7);
}

TEST(Calendar, YearStartsFollowTheRuleThrough2079) {
    // Entry i is the number of days before 1 January of 1900 + i. Entry 5 is 5 * 365 + 2 = 1827,
    // as 1900 counts as a leap year beside 1904; the last entry, 65380, is the start of 2079.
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
    // The text shows the year less 1900, so 2001 becomes 101. These 15 characters and the zero
    // fill the 16 bytes exactly.
    EXPECT_STREQ(stamp.text, "03/07/101 14:05");
    // Fields far out of range still end within the 16 bytes.
    stamp.year = 65535;
    stamp.month = 65535;
    stamp.day = 65535;
    stamp_text(stamp);
    EXPECT_LT(std::string(stamp.text).size(), sizeof stamp.text);
}

TEST(Calendar, StampFromDayNumberUnpacksTheTime) {
    DateStamp stamp;
    stamp.day_number = 34334;
    // 3003 = 23 * 128 + 59: the hour sits above seven bits of minutes.
    stamp.packed_time = 3003;  // 23:59
    stamp_from_day_number(stamp);
    EXPECT_EQ(stamp.hour, 23);
    EXPECT_EQ(stamp.minute, 59);
    EXPECT_STREQ(stamp.text, "12/31/93 23:59");
}

TEST(Calendar, StampFromDosPacked) {
    DateStamp stamp;
    // Here day_number carries a DOS packed date, not a DayNumber: years since 1980 from bit 9, the
    // month from bit 5, the day below. The time's low five bits count two-second steps, so 17 is
    // 34 seconds, which the text leaves out.
    stamp.day_number = static_cast<uint16_t>(((1994 - 1980) << 9) | (3 << 5) | 7);
    stamp.packed_time = static_cast<uint16_t>((14 << 11) | (5 << 5) | 17);
    const uint16_t packed_date = stamp.day_number;
    stamp_from_dos_packed(stamp);
    EXPECT_STREQ(stamp.text, "03/07/94 14:05");
    EXPECT_EQ(stamp.day_number, packed_date);
}

TEST(Calendar, TodayFromTheDosClock) {
    fake::machine.reset();
    fake::machine.set_clock(1993, 12, 31, 23, 59, 30);
    DateStamp stamp;
    today_stamp(stamp);
    EXPECT_EQ(stamp.day_number, 34334);
    EXPECT_EQ(stamp.packed_time, 3003);
    EXPECT_STREQ(stamp.text, "12/31/93 23:59");

    // No day number stands for today; a year past 2078 has none.
    fake::machine.set_clock(2079, 1, 1, 0, 1, 0);
    DateStamp later;
    stamp_from_day_number(later);
    // Day number 0 does not mean an empty stamp: the date fields and the text are filled from the
    // clock all the same.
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
    // The hook sees a call before it is answered, so it can't move the clock just after a time
    // read; it notes the read and adds the second when the next DOS call arrives. One such step
    // turns 23:59:59 into 00:00:00 on 1 January 1994.
    fake::machine.on_interrupt = [&](uint8_t vector, platform::Registers& regs) {
        if (vector != platform::kVectorDos) return false;
        if (time_was_read) fake::machine.clock_ms += 1000;
        time_was_read = platform::high_byte(regs.ax) == platform::kDosGetTime;
        return false;
    };
    DateStamp stamp;
    today_stamp(stamp);
    // The hook holds a reference to the local time_was_read, so it must be gone before this test
    // returns.
    fake::machine.on_interrupt = nullptr;
    const std::string text = stamp.text;
    EXPECT_TRUE(text == "12/31/93 23:59" || text == "01/01/94 00:00") << text;
    // Either side of midnight will do, but the number must belong to the date in the text: a
    // leading '1' means 12/31, anything else 01/01.
    EXPECT_EQ(stamp.day_number, text[0] == '1' ? 34334 : 34335) << text;
}

TEST(Calendar, ParseDayNumber) {
    struct Case {
        const char* text;
        DayNumber number;
    };
    constexpr Case kCases[] = {
        {"12/31/93", 34334}, {"12/31/1993", 34334}, {"1/1/2019", 43466}, {"12/31/2078", 65380},
        {"1/1/2079", 0},     {"1/1", 0},            {"", 0},             {"12/31/-1", 0},
        {"13/1/93", 0},      {"0/1/93", 0},         {" 2/29/1900", 60},  {"1/1/179", 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(parse_day_number(c.text), c.number) << c.text;
}

// The scanf rules in their corners, and numbers beyond int, which scanf leaves undefined.
TEST(Calendar, ParseDayNumberReadsAsScanfWouldAndBoundsItsNumbers) {
    struct Case {
        const char* text;
        DayNumber number;
    };
    // Day arithmetic is cut to 16 bits: 1 January 1900 is 1, so day 2147483647 gives 1 - 1 +
    // 2147483647, which is kept as 65535, and 0x80000000 is kept as 0.
    constexpr Case kCases[] = {
        {"\t\n 12/ 31/\v+93", 34334},  // white space before each number, a '+' sign
        {"12 /31/93", 0},                 // but not before a slash
        {"12/31/93xyz", 34334},           // what follows the year is not read
        {"+-1/1/93", 0},  {"-/1/93", 0}, {"1//93", 0},
        {"0000000000000000001/1/1900", 1},
        {"1/-1/1993", static_cast<DayNumber>(33970 - 2)},  // the day is added as it stands
        {"1/2147483647/0", static_cast<DayNumber>(2147483647u)},
        {"1/-2147483648/0", static_cast<DayNumber>(0x80000000u)},
        {"1/2147483648/0", 0},  {"1/-2147483649/0", 0},
        {"1/1/99999999999999999999", 0},  {"99999999999999999999/1/93", 0},
        {"1/1/4294967389", 0},  // 2^32 + 93 would wrap to 93
    };
    for (const Case& c : kCases) EXPECT_EQ(parse_day_number(c.text), c.number) << c.text;
}

// Where scanf is defined (every number within int) the two agree on any text.
TEST(Calendar, ParseDayNumberAgreesWithScanf) {
    // Slashes and the digit 1 occur more than once to make well-formed dates likelier among the
    // random texts.
    constexpr char kAlphabet[] = "0123456789//-+ \t1/x";
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    uint32_t seed = 99;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text(next() % 16, ' ');
        for (char& c : text) c = kAlphabet[next() % (sizeof kAlphabet - 1)];
        int run = 0;
        bool short_numbers = true;
        for (char c : text) {
            // Nine digits make at most 999999999, which fits an int; a text with a longer run is
            // skipped, even if its extra digits are leading zeros.
            run = c >= '0' && c <= '9' ? run + 1 : 0;
            short_numbers = short_numbers && run <= 9;
        }
        if (!short_numbers) continue;
        int month = 0, day = 0, year = 0;
        DayNumber expected = 0;
        if (std::sscanf(text.c_str(), "%d/%d/%d", &month, &day, &year) == 3) {
            DateStamp stamp;
            const int index = year >= 1900 ? year - 1900 : year;
            if (index >= 0 && index <= 178 && month >= 1 && month <= 12) {
                stamp.year = static_cast<uint16_t>(index);
                stamp.month = static_cast<uint16_t>(month);
                // The day is added apart because it may be negative or too large for the stamp's
                // field. For 12/31/93 the first of the month is 34304, and 34304 - 1 + 31 = 34334.
                stamp.day = 1;
                day_number_of(stamp);
                expected = static_cast<DayNumber>(stamp.day_number - 1 + static_cast<unsigned>(day));
            }
        }
        ASSERT_EQ(parse_day_number(text.c_str()), expected) << text;
    }
}

}  // namespace
}  // namespace calendar
