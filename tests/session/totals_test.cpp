// The redemption totals in tollex.tot as redemptions on given days leave them, and option H as
// the manager sees it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

// Builds the 14-byte record byte by byte: five 16-bit words, then the 32-bit grand total at offset
// 10, all low byte first, so the expected bytes don't depend on the test machine's own layout. The
// day of the year counts from 0: 1 January is 0 and 5 March 2026 is 31 + 28 + 5 - 1 = 63.
std::string totals(int day_of_year, int month, int today, int yesterday, int this_month,
                   uint32_t grand_total) {
    std::string b(14, '\0');
    const int words[5] = {day_of_year, month, today, yesterday, this_month};
    for (int i = 0; i < 5; ++i) {
        // 40000 is 0x9C40, so it is stored as 40 then 9C.
        b[2 * i] = static_cast<char>(words[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>((words[i] >> 8) & 0xFF);
    }
    for (int i = 0; i < 4; ++i) b[10 + i] = static_cast<char>((grand_total >> (8 * i)) & 0xFF);
    return b;
}

// What the door showed after the menu prompt, up to the next banner.
std::string after_prompt(const std::string& transcript) {
    const std::string prompt = "Enter Option: \x1b[1;37m";
    const size_t at = transcript.find(prompt);
    // The marker matches no expected screen text, so a session that never reached the menu fails
    // with a telling message.
    if (at == std::string::npos) return "(no menu)";
    const size_t from = at + prompt.size();
    // The first banner after the prompt ends the piece; when none follows, the rest of the
    // transcript is returned.
    const size_t end = transcript.find("\r\r\r         Paywick", from);
    return transcript.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

Session node_with_codes() {
    return Session({{"tollex.cfg", one_entry_config("Jo Caller")},
                    {"tollex.dat", "3\r\nABC-12-345\r\nDEF-67-890\r\nGHI-24-680\r\n"},
                    {"users.dat", user_record("Jo Caller", 100, 10)}});
}

// The clock sets the door's start date, which decides how the stored counters roll over.
Result redeem_on(const Session& s, const std::string& clock) {
    return s.run({"R", "DEF-67-890", "X"}, {"--caller", "Jo Caller", "--clock", clock});
}

TEST(Totals, RedemptionRollsTheCountersOverByTheStartDate) {
    struct Case {
        const char* what;
        const char* clock;
        std::string before;
        std::string after;
    };
    // A count on the stored day adds to today; on the day right after, the old today moves to
    // yesterday; after a longer gap yesterday becomes 0. A different month restarts this month at
    // 1. The record holds no year, so the same day a year later counts as the same day. Day 364 is
    // the eve of 1 January only after a common year; after a leap year it is 365. The short file
    // keeps 9 bytes: this month's low byte survives as 9 and the absent grand total counts from 0.
    const Case cases[] = {
        {"the same day", "2026-03-05T09:00:00", totals(63, 3, 4, 2, 9, 70), totals(63, 3, 5, 2, 10, 71)},
        {"the next day", "2026-03-06T09:00:00", totals(63, 3, 4, 2, 9, 70), totals(64, 3, 1, 4, 10, 71)},
        {"two days later", "2026-03-07T09:00:00", totals(63, 3, 4, 2, 9, 70), totals(65, 3, 1, 0, 10, 71)},
        {"a new month", "2026-04-01T09:00:00", totals(89, 3, 4, 2, 9, 70), totals(90, 4, 1, 4, 1, 71)},
        {"31 December to 1 January", "2027-01-01T00:10:00", totals(364, 12, 4, 2, 9, 70),
         totals(0, 1, 1, 4, 1, 71)},
        {"31 December of a leap year to 1 January", "2025-01-01T00:10:00", totals(365, 12, 4, 2, 9, 70),
         totals(0, 1, 1, 4, 1, 71)},
        {"30 December of a leap year to 1 January", "2025-01-01T00:10:00", totals(364, 12, 4, 2, 9, 70),
         totals(0, 1, 1, 0, 1, 71)},
        {"1 to 2 January", "2027-01-02T09:00:00", totals(0, 1, 4, 2, 9, 70), totals(1, 1, 1, 4, 10, 71)},
        {"a year later, the same month", "2027-03-10T09:00:00", totals(63, 3, 4, 2, 9, 70),
         totals(68, 3, 1, 0, 10, 71)},
        {"a year later, the same day", "2027-03-05T09:00:00", totals(63, 3, 4, 2, 9, 70),
         totals(63, 3, 5, 2, 10, 71)},
        {"a file shorter than the record", "2026-03-05T09:00:00", totals(63, 3, 4, 2, 9, 70).substr(0, 9),
         totals(63, 3, 5, 2, 10, 1)},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh directory, since every one redeems the same code.
        Session s = node_with_codes();
        s.write("tollex.tot", c.before);
        const Result r = redeem_on(s, c.clock);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_EQ(s.read("tollex.tot"), c.after) << c.what;
    }
}

TEST(Totals, ManagerSeesThemAsOfTheStartDateAndTheFileStays) {
    // Counted the day before: today's count shows as yesterday's. The counters show signed, the
    // grand total unsigned.
    Session s = node_with_codes();
    // 40000 is past the signed 16-bit range and shows as 40000 - 65536 = -25536; 3000000000 is
    // past the signed 32-bit range yet must show unchanged.
    const std::string stored = totals(63, 3, 5, 2, 40000, 3000000000u);
    s.write("tollex.tot", stored);
    const Result r = s.run({"H", "", "X"}, {"--caller", "Jo Caller", "--clock", "2026-03-06T08:00:00"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after_prompt(r.transcript),
              "\r   Redemption Totals\r\r   0 Today\r   5 Yesterday\r   -25536 This Month\r"
              "   3000000000 Grand Total\r\r> ");
    // Option H rolls the counters over for display only.
    EXPECT_EQ(s.read("tollex.tot"), stored);
    EXPECT_EQ(count(r.transcript, "Enter Option: "), 2u);  // the empty answer went to the prompt

    // A count on that day rolls the stored record over the same way.
    EXPECT_EQ(redeem_on(s, "2026-03-06T09:00:00").exit_code, 0);
    // The stored record still bore day 63, so this redemption does the rollover itself: 5 moves to
    // yesterday and today restarts at 1.
    EXPECT_EQ(s.read("tollex.tot"), totals(64, 3, 1, 5, 40001, 3000000001u));
}

TEST(Totals, WithoutAFileTheManagerIsToldSoWithoutAPrompt) {
    Session s = node_with_codes();
    // No empty answer follows H here, because X must land at the menu.
    const Result r = s.run({"H", "X"}, {"--caller", "Jo Caller"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after_prompt(r.transcript), "Error opening tollex.tot - no orders yet\r");
    // Looking at the totals must not create the file.
    EXPECT_FALSE(s.exists("tollex.tot"));
}

// A tollex.tot that is there but cannot be read (a directory stands in its place): this count
// is lost and said so, and the redemption itself stands.
TEST(Totals, AFileThatCannotBeReadIsNotCountedOver) {
    Session s = node_with_codes();
    ASSERT_EQ(mkdir(s.path("tollex.tot").c_str(), 0755), 0);
    const Result r = redeem_on(s, "2026-03-05T09:00:00");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after_prompt(r.transcript),
              "\r              CODE FORMAT: ***-**-***\r\r\x1b[1;37mEnter your code or 'quit': "
              "\x1b[1;34m\x1b[1;37mUpdated your account:\r  Gold tier\rError opening tollex.tot\r"
              "You are now level 40\r");
    // The code is recorded as used and the credits are saved, although the count failed.
    EXPECT_EQ(s.read("tollex.dup"), "DEF-67-890\r\n");
    EXPECT_NE(s.stored_record("Jo Caller").find("credits=600\n"), std::string::npos);

    // Option H gives an unreadable file the same message as an absent one.
    const Result shown = s.run({"H", "X"}, {"--caller", "Jo Caller"});
    EXPECT_EQ(after_prompt(shown.transcript), "Error opening tollex.tot - no orders yet\r");
}

}  // namespace
}  // namespace session
