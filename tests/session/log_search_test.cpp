// The manager's search of the redemption log, as a manager meets it through marrick-sim.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "golden.h"
#include "search_screens.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

const std::string kMainPrompt = "                Enter Option: \x1b[1;37m";
const std::string kHarrowbyCode = "Enter ***-**-*** or 'x' to quit: ";
const std::string kVornCode = "Enter ******* or 'x' to quit: ";
const std::string kDates = "Enter begin date mm/dd/yy: Enter end date mm/dd/yy: ";
const std::string kUser = "Enter username: ";

// Line n of the log is kLog[n - 1]; line 3 is blank and line 8 is no redemption line, yet both
// count.
const std::vector<std::string> kLog = {
    "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'",
    "03/01/93: DEF-67-890: Ann Other: 40 lvl 'Gold tier'",
    "",
    "08/15/93: abc-12-345: Jo Caller: 60 lvl 'Platinum tier'",
    "12/24/93: GHI-24-680: Sysop: 60 lvl 'Platinum tier'",
    "01/31/94: JKL-13-579: Jo Caller: 40 lvl 'Gold tier'",
    "02/01/94: MNO-11-223: Ann Other: 40 lvl 'Gold tier'",
    "a line that is no redemption",
    "12/22/125: PQR-55-555: Jo: 40 lvl 'Gold tier'",
    "01/15/126: STU-66-666: Jo Caller: 40 lvl 'Gold tier'",
};

std::string dos_lines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

std::string entries(const std::vector<int>& numbers) {
    std::string shown;
    for (int n : numbers) shown += "Entry " + std::to_string(n) + ": " + kLog[n - 1] + "\r";
    return shown;
}

// The manager (Sysop) picks S, types `typed`, leaves the search with x and the door with X.
Result search(Session& s, const std::vector<std::string>& typed,
              const std::vector<std::string>& door_args = {}) {
    s.write("tollex.cfg", one_entry_config("Sysop"));
    std::vector<std::string> script = {"S"};
    script.insert(script.end(), typed.begin(), typed.end());
    script.push_back("x");
    script.push_back("X");
    return s.run(script, {}, "", door_args);
}

TEST(LogSearch, EachKindShowsItsMatchesNumberedFromTheTop) {
    struct Case {
        const char* what;
        std::vector<std::string> typed;
        std::string prompt;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"code in small letters, first match only", {"1", "abc-12-345", ""}, kHarrowbyCode, {1}},
        {"code after a blank and a foreign line", {"1", "pqr-55-555", ""}, kHarrowbyCode, {9}},
        {"code not logged", {"1", "ZZZ-99-999", ""}, kHarrowbyCode, {}},
        {"menu reply 1abc chooses the code", {"1abc", "GHI-24-680", ""}, kHarrowbyCode, {5}},
        {"one year", {"2", "01/01/93", "12/31/93", ""}, kDates, {1, 2, 4, 5}},
        {"across the year's turn", {"2", "12/01/93", "01/31/94", ""}, kDates, {5, 6}},
        {"one day", {"2", "03/01/93", "03/01/93", ""}, kDates, {2}},
        {"reversed in one year", {"2", "08/01/93", "03/01/93", ""}, kDates, {2, 4}},
        {"reversed years", {"2", "02/01/94", "01/05/93", ""}, kDates, {1, 7}},
        {"this century", {"2", "12/01/25", "01/31/26", ""}, kDates, {9, 10}},
        {"the whole log, years typed as the log writes them", {"2", "01/01/093", "12/31/126", ""}, kDates, {1, 2, 4, 5, 6, 7, 9, 10}},
        {"short dates", {"2", "1/5/93", "3/1/93", ""}, kDates, {1, 2}},
        {"four-digit years", {"2", "01/01/1993", "12/31/1993", ""}, kDates, {1, 2, 4, 5}},
        {"split at the slashes", {"2", "1/15/1994", "1/15/2026", ""}, kDates, {6, 7, 9, 10}},
        {"blanks around the dates", {"2", " 10/5/93", "12/24/93 ", ""}, kDates, {5}},
        {"blanks around four-digit years", {"2", "  03/01/1993", "\t12/31/1993 ", ""}, kDates, {2, 4, 5}},
        {"no date in range", {"2", "01/01/95", "12/31/99", ""}, kDates, {}},
        {"full name in small letters", {"3", "jo caller", ""}, kUser, {1, 4, 6, 10}},
        {"first name alone", {"3", "Jo", ""}, kUser, {9}},
        {"nobody of that name", {"3", "Ann", ""}, kUser, {}},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.log", dos_lines(kLog));
        const Result r = search(s, c.typed);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_NE(r.transcript.find(kSearchMenu + c.prompt + entries(c.shown) + kPress + kSearchMenu),
                  std::string::npos)
            << c.what << "\n" << encode_readable(r.transcript);
        EXPECT_EQ(count(r.transcript, "Entry "), c.shown.size()) << c.what;
    }
}

// What one line of a search result costs on the link: a search that shows 40 lines more than
// another raises exactly 40 interrupts more (the line's send; the carrier watch before it reads
// the port's status word), and the host reads the lines in the door's memory itself, with no
// message, and without reading the door's window table again (the door's windows do not change
// from line to line); with --door-memory messages it reads them with one Peek each.
TEST(LogSearch, EachLineShownIsOneInterruptAndNoMemoryMessage) {
    const auto stats = [](int lines, const std::string& memory) {
        Session s;
        std::vector<std::string> log;
        for (int i = 0; i < 100; ++i) {
            log.push_back(std::string(i < lines ? "01/05/93" : "01/05/94") + ": ABC-12-345: Jo Caller: 40 lvl 'Gold tier'");
        }
        s.write("tollex.log", dos_lines(log));
        s.write("tollex.cfg", one_entry_config("Sysop"));
        const Result r = s.run({"S", "2", "01/01/93", "12/31/93", "", "x", "X"}, {"--stats", "--door-memory", memory});
        EXPECT_EQ(count(r.transcript, "Entry "), static_cast<size_t>(lines));
        unsigned long interrupts = 0, reads = 0, writes = 0, messages = 0, tables = 0;
        const size_t at = r.err.find("node 1: stats: ");
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(std::sscanf(r.err.c_str() + at,
                              "node 1: stats: interrupts %lu, in-place reads %lu (%*u bytes), in-place writes %lu "
                              "(%*u bytes), memory messages %lu (%*u bytes), window tables read %lu",
                              &interrupts, &reads, &writes, &messages, &tables),
                  5)
            << r.err;
        return std::vector<unsigned long>{interrupts, reads, writes, messages, tables};
    };
    const std::vector<unsigned long> few = stats(10, "in-place");
    const std::vector<unsigned long> more = stats(50, "in-place");
    EXPECT_EQ(more[0] - few[0], 40u);
    EXPECT_EQ(more[1] - few[1], 40u);  // one read of each line's frame
    EXPECT_EQ(more[3], 0u);
    EXPECT_EQ(few[3], 0u);
    EXPECT_EQ(more[4], few[4]);
    EXPECT_LT(more[4], 20u);  // a read when the door opened a window, not at every interrupt
    const std::vector<unsigned long> by_message = stats(50, "messages");
    EXPECT_EQ(by_message[0], more[0]);
    EXPECT_EQ(by_message[1] + by_message[2], 0u);
    EXPECT_EQ(by_message[3] - stats(10, "messages")[3], 40u);
}

TEST(LogSearch, WithoutALogNothingIsShownAndNoKeyAwaited) {
    const std::vector<std::vector<std::string>> searches = {
        {"1", "ABC-12-345"}, {"2", "01/01/93", "12/31/93"}, {"3", "Jo Caller"}};
    for (const std::vector<std::string>& typed : searches) {
        Session s;
        const Result r = search(s, typed);
        EXPECT_EQ(r.exit_code, 0) << typed[0] << r.err;
        EXPECT_EQ(count(r.transcript, kPress), 0u) << typed[0];
        // The menu came back at once, and x at it left the search.
        EXPECT_EQ(count(r.transcript, kSearchMenu), 2u) << typed[0];
        EXPECT_EQ(count(r.transcript, kMainPrompt), 2u) << typed[0];
    }
}

TEST(LogSearch, WhereTheManagerLeaves) {
    const std::string kBanner = "\r\r\r         Paywick V1.7";
    struct Case {
        const char* what;
        std::vector<std::string> typed;  // then x and X
        size_t menus;                    // search menus shown
        std::string seen;
    };
    const Case cases[] = {
        // At the menu only a small x leaves; X, an empty reply or anything else shows it again.
        {"X, empty and 9 at the menu", {"X", "", "9"}, 4, kSearchMenu + kSearchMenu + kBanner},
        // At the inner prompts x in either case leaves the whole search: the x that follows
        // then leaves the door from the main menu.
        {"X at the code prompt", {"1", "X"}, 1, kHarrowbyCode + kBanner},
        {"x at the code prompt", {"1", "x"}, 1, kHarrowbyCode + kBanner},
        {"a code of the wrong length asks again", {"1", "ABC", "ABC-12-3456", "X"}, 1,
         kHarrowbyCode + kHarrowbyCode + kHarrowbyCode + kBanner},
        {"x as the begin date still asks the end date", {"2", "x", "12/31/93"}, 1, kDates + kBanner},
        {"X as the end date", {"2", "01/01/93", "X"}, 1, kDates + kBanner},
        {"X as the user name", {"3", "X"}, 1, kUser + kBanner},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.log", dos_lines(kLog));
        const Result r = search(s, c.typed);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_EQ(count(r.transcript, kSearchMenu), c.menus) << c.what;
        EXPECT_EQ(count(r.transcript, kMainPrompt), 2u) << c.what;
        EXPECT_NE(r.transcript.find(c.seen), std::string::npos) << c.what << "\n"
                                                                 << encode_readable(r.transcript);
        EXPECT_EQ(count(r.transcript, "Entry "), 0u) << c.what;
    }
}

TEST(LogSearch, VornCodeSearchOnALongerCodePart) {
    Session s;
    s.write("tollex.log", dos_lines({"06/01/94: 1234567890: Jo Caller: 40 lvl 'Gold tier'"}));
    const Result r = search(s, {"1", "123456", "12345678", "1234567", ""}, {"/vorn"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find(kSearchMenu + kVornCode + kVornCode + kVornCode +
                                "Entry 1: 06/01/94: 1234567890: Jo Caller: 40 lvl 'Gold tier'\r" +
                                kPress),
              std::string::npos)
        << encode_readable(r.transcript);
}

TEST(LogSearch, LongLinesGoOnAsTheNextEntryAndALastLineWithoutItsEndIsNotShown) {
    // A line of 300 characters reads as 253 and then its last 47, which count as the next entry.
    // The last line has no line end: it may be another node's line still being written.
    const std::string head = "01/05/93: ABC-12-345: Jo Caller: 40 lvl '";
    const std::string tail = std::string(300 - head.size() - 1, 'x') + "'";
    const std::string long_line = head + tail;
    Session s;
    s.write("tollex.log",
                 long_line + "\r\n" + "01/06/93: DEF-67-890: Jo Caller: 40 lvl 'Gold tier'");
    const Result r = search(s, {"2", "01/01/93", "12/31/93", ""});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = "Entry 1: " + long_line.substr(0, 253) + "\r" + kPress;
    EXPECT_NE(r.transcript.find(expected), std::string::npos) << encode_readable(r.transcript);
}

// Lines that the reader's own rules must read, among plain ones and past the first refill of the
// read-ahead: a Ctrl-Z inside a line ends it and one at a line's start is no character, a line
// that begins with a zero byte is no line at all and one inside ends what is shown, a line too
// long for the room goes on as the next entry (whether or not it holds the name), and a line lies
// across the refill.
TEST(LogSearch, LinesThatTheReaderMustReadKeepTheirPlacesPastTheReadAhead) {
    const std::string filler = "01/05/93: AAA-00-000: Filler: 40 lvl 'Gold tier'\r\n";
    const std::string jo = "02/01/94: BBB-11-111: Jo Caller: ";
    std::string log;
    std::string expected;
    int entry = 0;
    // Each piece of the log, the entries it counts, and what it shows as the last of them.
    const auto add = [&](const std::string& raw, int entries, const std::string& shown) {
        log += raw;
        entry += entries;
        if (!shown.empty()) expected += "Entry " + std::to_string(entry) + ": " + shown + "\r";
    };
    add(jo + "plain\r\n", 1, jo + "plain");
    add(jo + "cut\x1a", 1, jo + "cut");
    add(" rest\r\n", 1, "");
    add("\x1a" + jo + "after a Ctrl-Z\r\n", 1, jo + "after a Ctrl-Z");
    add(std::string("\0", 1) + jo + "hidden\r\n", 0, "");
    add(jo + "shown" + std::string("\0", 1) + "not shown\r\n", 1, jo + "shown");
    const std::string long_filler = filler.substr(0, 30) + std::string(300, 'x');
    add(long_filler.substr(0, 253), 1, "");
    add(long_filler.substr(253) + "\r\n", 1, "");
    const std::string long_line = jo + std::string(300, 'x');
    add(long_line.substr(0, 253), 1, long_line.substr(0, 253));
    add(long_line.substr(253) + "\r\n", 1, "");
    // The next Jo line lies across the 32 KB boundary of the first refill.
    const size_t boundary = 32768;
    while (log.size() + filler.size() < boundary - 10) add(filler, 1, "");
    add(std::string(boundary - 10 - log.size(), 'y') + "\r\n", 1, "");
    add(jo + "across the refill\r\n", 1, jo + "across the refill");
    for (int i = 0; i < 1000; ++i) add(filler, 1, "");
    // A last line without its end may be half written: it is not shown.
    add(jo + "last, no line end", 1, "");

    Session s;
    s.write("tollex.log", log);
    const Result r = search(s, {"3", "jo caller", ""});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find(kUser + expected + kPress), std::string::npos) << encode_readable(r.transcript);
}

}  // namespace
}  // namespace session
