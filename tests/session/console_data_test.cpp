// The console's answers from the door's files against what the door itself shows of them: the
// manager's S and H through the real door, and check's own lines.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "fixtures.h"
#include "golden.h"
#include "search_screens.h"
#include "sim/base/json_text.h"
#include "sim/host/console_data.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/terminal/cp437.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

// Takes text the door wrote, one CP437 byte per character, to the UTF-8 the console answers in.
// The cast matters where char is signed: 0x94 would otherwise be a negative number instead of the
// code for ö.
std::string utf8(const std::string& cp437) {
    std::string out;
    for (const char c : cp437) out += sim::cp437::to_utf8(static_cast<uint8_t>(c));
    return out;
}

// Sets the directory alone and leaves every other field of ConsoleBbs at its default, so the
// console functions read the same files the session's door and check use.
sim::ConsoleBbs bbs_of(const Session& s) {
    sim::ConsoleBbs bbs;
    bbs.dir = s.path("");
    return bbs;
}

// Builds a local date as the clock would give it. mktime is called for what it fills in: without
// it tm_yday would stay 0, and the totals records below turn on the day of the year. For 5 March
// 2026 it gives 63, counted from 0.
std::tm day_of(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Noon, with the summer time flag left for mktime to settle, keeps an hour's shift from moving
    // the date to the day before or after.
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    return t;
}

// A log a search has to read with care: codes in either case, a code twice, over fifty lines of one
// caller over a year's turn, a name in CP437, a blank line, a line that is no redemption, a line
// longer than the door reads at once, one exactly that long, zero bytes, a Ctrl-Z a tool left,
// and a last line still being written.
std::string awkward_log() {
    // The log writes the year as years since 1900, so 93 is 1993 and 126 is 2026. ABC-12-345 is
    // here twice, once in small letters, and a search for it in either case has to treat both
    // alike.
    std::string log = "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n"
                      "03/01/93: DEF-67-890: Ann Other: 40 lvl 'Gold tier'\r\n"
                      "\r\n"
                      "08/15/93: abc-12-345: Jo Caller: 60 lvl 'Platinum tier'\r\n"
                      "a line that is no redemption\r\n";
    // Ninety lines, 45 on each side of the new year. Every third is by the caller whose name holds
    // the CP437 byte 0x94, which leaves 60 for Jo Caller, enough to run past one page of results.
    for (int i = 0; i < 90; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%s: K%02d-00-%03d: %s: 40 lvl 'Gold tier'\r\n",
                      i < 45 ? "12/20/125" : "01/03/126", i, i, i % 3 == 2 ? "J\x94 Caller" : "Jo Caller");
        log += line;
    }
    log += "01/04/126: LNG-00-001: Ann Other: 40 lvl '" + std::string(300, 'a') + "'\r\n";
    const std::string exact = "01/04/126: LNG-00-002: Ann Other: 40 lvl '";
    log += exact + std::string(253 - exact.size() - 1, 'b') + "'\r\n";
    // The length is given because a plain literal would end at its first zero byte, here leaving
    // nothing at all. It counts the zero byte, CR and LF, so it must be changed along with the
    // text.
    log += std::string("\0 a zero byte first\r\n", 21);
    log += std::string("01/05/126: NUL-00-001: Jo Caller: 40 lvl 'Gold\0 tier'\r\n", 55);
    // No line end follows the Ctrl-Z, so the AFT-00-001 entry starts right behind it. The search
    // for that code shows whether reading goes on past the Ctrl-Z.
    log += "01/05/126: CTZ-00-001: Jo Caller: 40 lvl 'Gold tier'\x1a";
    log += "01/05/126: AFT-00-001: Jo Caller: 40 lvl 'Gold tier'\r\n";
    // The missing CR and LF are the point: this is the line still being written, and the search
    // for ZZZ-99-999 is expected to show nothing.
    log += "01/06/126: ZZZ-99-999: Jo Caller: 40 lvl 'Gold tier'";
    return log;
}

// One search said twice: as keys typed at the door and as the console's parameters. The two sides
// must mean the same, though the door takes MM/DD/YYYY and CP437 where the console takes
// YYYY-MM-DD and UTF-8.
struct Query {
    std::vector<std::string> typed;  // at the search menu, after which Enter leaves the result
    sim::ConsoleQuery console;
};

// The lines the door showed for each search of one session, in order.
std::vector<std::vector<std::string>> door_results(const std::string& transcript) {
    // Cuts the transcript at each search menu. A result counts only if its press prompt comes
    // before the next menu, so a search that found nothing still adds an empty list and keeps the
    // results in step with the queries.
    std::vector<std::vector<std::string>> results;
    size_t at = transcript.find(kSearchMenu);
    while (at != std::string::npos) {
        const size_t next = transcript.find(kSearchMenu, at + kSearchMenu.size());
        const size_t press = transcript.find(kPress, at);
        // A menu with no prompt of its own showed no result. That is the last one, where the
        // script leaves the search, so ten queries give eleven menus and ten results.
        if (press == std::string::npos || (next != std::string::npos && press > next)) break;
        std::vector<std::string> lines;
        // Each shown line runs from "Entry " to the next CR. The bound at the prompt keeps lines
        // of a later search out of this one.
        for (size_t e = transcript.find("Entry ", at); e != std::string::npos && e < press;
             e = transcript.find("Entry ", e + 1)) {
            lines.push_back(utf8(transcript.substr(e, transcript.find('\r', e) - e)));
        }
        results.push_back(lines);
        at = next;
    }
    return results;
}

// What the console answers for a page of these lines, written as it writes them.
std::string page_of(const std::vector<std::string>& lines, size_t page) {
    // Pages count from 1, so page 2 starts at index kSearchPage. "more" is true only if a line
    // lies beyond this page: exactly kSearchPage lines give one full page with "more" false, and
    // no lines give an empty page 1.
    sim::json::Writer w;
    w.begin_object().key("lines").begin_array();
    const size_t from = (page - 1) * sim::kSearchPage;
    for (size_t i = from; i < lines.size() && i < from + sim::kSearchPage; ++i) w.string(lines[i]);
    w.end_array().key("page").number(static_cast<uint64_t>(page));
    w.key("more").boolean(lines.size() > from + sim::kSearchPage).end_object();
    return w.take();
}

// Runs all the searches in one door session, then asks the console the same ones and compares the
// JSON text whole, so order, spelling and the "more" flag must all agree with the door's screen.
TEST(ConsoleData, SearchGivesTheLinesOfTheDoorsSearchPageByPage) {
    const Query queries[] = {
        {{"1", "abc-12-345"}, {{"code", "abc-12-345"}}},
        {{"1", "ZZZ-99-999"}, {{"code", "ZZZ-99-999"}}},
        {{"1", "aft-00-001"}, {{"code", "aft-00-001"}}},
        {{"3", "jo caller"}, {{"user", "jo caller"}}},
        {{"3", "J\x94 caller"}, {{"user", "J\xC3\xB6 caller"}}},
        {{"3", "Nobody Here"}, {{"user", "Nobody Here"}}},
        {{"2", "01/01/1993", "12/31/1993"}, {{"from", "1993-01-01"}, {"to", "1993-12-31"}}},
        {{"2", "12/01/2025", "01/31/2026"}, {{"from", "2025-12-01"}, {"to", "2026-01-31"}}},
        {{"2", "01/04/2026", "01/04/2026"}, {{"from", "2026-01-04"}, {"to", "2026-01-04"}}},
        {{"2", "01/01/1990", "12/31/2099"}, {{"from", "1990-01-01"}, {"to", "2099-12-31"}}},
    };
    Session s;
    s.write("tollex.cfg", one_entry_config("Sysop"));
    s.write("tollex.log", awkward_log());
    std::vector<std::string> script = {"S"};
    for (const Query& q : queries) {
        script.insert(script.end(), q.typed.begin(), q.typed.end());
        script.push_back("");
    }
    // The small x leaves the search menu and the capital X ends the session. Without both the
    // script would run out inside the door.
    script.push_back("x");
    script.push_back("X");
    const Result r = s.run(script);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::vector<std::string>> shown = door_results(r.transcript);
    // Has to stop the test on a mismatch, since the lines below index shown by query number.
    ASSERT_EQ(shown.size(), std::size(queries)) << encode_readable(r.transcript);
    // These three keep the comparison from passing on too little: query 3 must need a second page,
    // query 1 must meet the unfinished line, and query 2 must get past the awkward ones.
    // Reordering the queries means changing these indexes.
    EXPECT_GT(shown[3].size(), sim::kSearchPage);  // the paging is shown
    EXPECT_TRUE(shown[1].empty());
    EXPECT_EQ(shown[2].size(), 1u);  // past the long lines and the Ctrl-Z

    for (size_t i = 0; i < std::size(queries); ++i) {
        // Page 1 is asked even when the door showed nothing, so empty answers are compared too.
        // Later pages are asked while their first line exists.
        for (size_t page = 1; page == 1 || (page - 1) * sim::kSearchPage < shown[i].size(); ++page) {
            sim::ConsoleQuery query = queries[i].console;
            query["page"] = std::to_string(page);
            const sim::ConsoleAnswer a = sim::console_search(bbs_of(s), query);
            EXPECT_EQ(a.status, 200) << a.json;
            EXPECT_EQ(a.json, page_of(shown[i], page)) << "query " << i << " page " << page;
        }
    }
}

// Each query must be answered with status 400 and a text holding the given words. Near misses sit
// side by side: codes of 9 and 11 characters around the right 10, a name of 33 where 32 is the
// most, 30 February, and a page number too large for 64 bits.
TEST(ConsoleData, SearchRefusesABadQueryAndSaysWhy) {
    const struct {
        sim::ConsoleQuery query;
        const char* says;
    } cases[] = {
        {{}, "search by one of"},
        {{{"code", "ABC-12-345"}, {"user", "Jo"}}, "search by one of"},
        {{{"code", "ABC-12-34"}}, "code: 10 characters"},
        {{{"code", "ABC-12-3456"}}, "code: 10 characters"},
        {{{"code", "ABC-12-\xE2\x82\xAC\x34\x35"}}, "code: 10 characters"},  // a euro sign CP437 lacks
        {{{"user", ""}}, "user: a name of 1 to 32"},
        {{{"user", std::string(33, 'a')}}, "user: a name of 1 to 32"},
        {{{"user", "Jo\x01"}}, "user: a name"},
        {{{"user", std::string(200, 'a')}}, "user: longer than"},
        {{{"from", "2026-01-01"}}, "from and to: give both"},
        {{{"from", "2026-02-30"}, {"to", "2026-03-01"}}, "from: a date"},
        {{{"from", "26-01-01"}, {"to", "2026-03-01"}}, "from: a date"},
        {{{"from", "1899-12-31"}, {"to", "2026-03-01"}}, "from: a date"},
        {{{"from", "2026-03-01"}, {"to", "2026-13-01"}}, "to: a date"},
        {{{"from", "2026-03-02"}, {"to", "2026-03-01"}}, "from is later than to"},
        {{{"user", "Jo"}, {"page", "0"}}, "page: a number"},
        {{{"user", "Jo"}, {"page", "-1"}}, "page: a number"},
        {{{"user", "Jo"}, {"page", "99999999999999999999"}}, "page: a number"},
        {{{"user", "Jo"}, {"sort", "up"}}, "unknown parameter 'sort'"},
    };
    Session s;
    s.write("tollex.log", awkward_log());
    for (const auto& c : cases) {
        const sim::ConsoleAnswer a = sim::console_search(bbs_of(s), c.query);
        EXPECT_EQ(a.status, 400) << a.json;
        EXPECT_NE(a.json.find(c.says), std::string::npos) << a.json;
    }
}

// H's numbers, as the manager reads them off the screen.
std::string totals_seen(const std::string& transcript) {
    // Reads the four numbers back and writes them as the console would. "none" for a missing
    // heading and "unread" for a changed layout can never equal the console's JSON, so either
    // fails the comparison and says which it was.
    int today = 0, yesterday = 0, month = 0;
    unsigned long total = 0;
    const size_t at = transcript.find("   Redemption Totals");
    if (at == std::string::npos) return "none";
    // White space in a sscanf format matches any run of it, so the CRs and indents need not match
    // exactly, but the words and their order must. The total is read as unsigned long because a
    // case goes up to 3000000000.
    if (std::sscanf(transcript.c_str() + at, "   Redemption Totals\r\r   %d Today\r   %d Yesterday\r   %d This Month\r   %lu Grand Total",
                    &today, &yesterday, &month, &total) != 4) {
        return "unread";
    }
    return R"({"today":)" + std::to_string(today) + R"(,"yesterday":)" + std::to_string(yesterday) +
           R"(,"month":)" + std::to_string(month) + R"(,"total":)" + std::to_string(total) + R"(,"recorded":true})";
}

// Lays out the 14-byte totals file: five 16-bit words, then a 32-bit grand total, low byte first
// throughout. 40000 is 0x9C40 and is stored as 40 9C. The day of the year counts from 0 but the
// month from 1, so 5 March is 63 and 3.
std::string totals_record(int day_of_year, int month, int today, int yesterday, int this_month, uint32_t grand) {
    std::string b(14, '\0');
    const int words[5] = {day_of_year, month, today, yesterday, this_month};
    for (int i = 0; i < 5; ++i) {
        b[2 * i] = static_cast<char>(words[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>((words[i] >> 8) & 0xFF);
    }
    for (int i = 0; i < 4; ++i) b[10 + i] = static_cast<char>((grand >> (8 * i)) & 0xFF);
    return b;
}

// The record days are those of a common year: 63 is 5 March, 89 is 31 March and 364 is 31
// December. Each case then looks at the record on the same day or the day after, where today's
// count has to become yesterday's or a new month begins.
TEST(ConsoleData, TotalsAreWhatHShowsOnTheDay) {
    const struct {
        const char* what;
        std::string record;
        int year, month, day;
    } cases[] = {
        {"the day of the last count", totals_record(63, 3, 4, 2, 9, 70), 2026, 3, 5},
        {"the next day", totals_record(63, 3, 4, 2, 9, 70), 2026, 3, 6},
        {"a new month, counters past 16 bits", totals_record(89, 3, 40000, 2, 40000, 3000000000u), 2026, 4, 1},
        {"1 January after 31 December", totals_record(364, 12, 4, 2, 9, 70), 2027, 1, 1},
        {"a short file", totals_record(63, 3, 4, 2, 9, 70).substr(0, 9), 2026, 3, 5},
    };
    for (const auto& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config("Sysop"));
        s.write("tollex.tot", c.record);
        char clock[32];
        // The door's clock and the date handed to the console must name the same day; the hours
        // differ, 9 and 12, and must make no difference.
        std::snprintf(clock, sizeof clock, "%04d-%02d-%02dT09:00:00", c.year, c.month, c.day);
        const Result r = s.run({"H", "", "X"}, {"--clock", clock});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const sim::ConsoleAnswer a = sim::console_totals(bbs_of(s), day_of(c.year, c.month, c.day));
        // The expected text always says "recorded":true, so a file cut to 9 bytes must still count
        // as recorded, with the numbers the door reads from it.
        EXPECT_EQ(a.json, totals_seen(r.transcript)) << c.what;
        // Looking at the totals must leave the file as it was, even on a new day when the counts
        // shown differ from those stored.
        EXPECT_EQ(s.read("tollex.tot"), c.record) << c.what;
    }
    Session none;
    EXPECT_EQ(sim::console_totals(bbs_of(none), day_of(2026, 3, 5)).json,
              R"({"today":0,"yesterday":0,"month":0,"total":0,"recorded":false})");
}

// Two entries with lists of their own: a code's entry is the list that holds it.
Session two_lists() {
    // Only the last mention of tollex.dat is replaced, so the first entry keeps that list and the
    // second gets its own. The 10 is the length of "tollex.dat". Each list opens with the number
    // of codes it holds.
    std::string cfg = two_entry_config("Sysop");
    cfg.replace(cfg.rfind("tollex.dat"), 10, "platinum.dat");
    return Session({{"tollex.cfg", cfg},
                    {"tollex.dat", "3\r\nGLD-00-001\r\nGLD-00-002\r\nGLD-00-003\r\n"},
                    {"platinum.dat", "2\r\nPLT-00-001\r\nPLT-00-002\r\n"}});
}

TEST(ConsoleData, RedemptionsPerDayAreTheLogsLinesOfEachDayByEntry) {
    Session s = two_lists();
    // Covers each way a line can be counted: a code in small letters that is still in the Platinum
    // list, a code in no list, a line that is no redemption, and a day out of date order.
    const std::vector<std::string> lines = {
        "01/02/126: GLD-00-001: Jo Caller: 40 lvl 'Gold tier'",
        "01/02/126: plt-00-001: Jo Caller: 60 lvl 'Platinum tier'",
        "01/02/126: GLD-00-002: Ann Other: 40 lvl 'Gold tier'",
        "a line that is no redemption",
        "01/04/126: PLT-00-002: Ann Other: 60 lvl 'Platinum tier'",
        "01/04/126: OLD-00-009: Ann Other: 40 lvl 'Gold tier'",
        "12/31/125: GLD-00-003: Jo Caller: 40 lvl 'Gold tier'",
    };
    std::string log;
    for (const std::string& l : lines) log += l + "\r\n";
    s.write("tollex.log", log);
    // The log's lines of a day, as anyone would count them.
    const auto lines_of = [&](const std::string& date, const std::string& prefix) {
        uint64_t n = 0;
        // rfind from position 0 asks whether the line starts with this date and prefix. It minds
        // case, which is why the Platinum count below adds "PLT" and "plt".
        for (const std::string& l : lines) n += l.rfind(date + ": " + prefix, 0) == 0 ? 1 : 0;
        return n;
    };
    const sim::ConsoleAnswer a = sim::console_redemptions(
        bbs_of(s), {{"from", "2025-12-31"}, {"to", "2026-01-04"}, {"by", "day"}}, day_of(2026, 1, 4));
    ASSERT_EQ(a.status, 200) << a.json;
    sim::json::Writer w;
    w.begin_object().key("by").string("day").key("entries").begin_array();
    w.string("Gold tier").string("Platinum tier").string("in no list").end_array().key("rows").begin_array();
    const char* days[][2] = {{"2025-12-31", "12/31/125"}, {"2026-01-01", "01/01/126"}, {"2026-01-02", "01/02/126"},
                             {"2026-01-03", "01/03/126"}, {"2026-01-04", "01/04/126"}};
    // Days without a redemption still need a row of zeros. The rows come to 1,0,0 for 31 December,
    // 2,1,0 for 2 January and 0,1,1 for 4 January, with zeros between.
    for (const auto& d : days) {
        w.begin_object().key("date").string(d[0]).key("counts").begin_array();
        w.number(lines_of(d[1], "GLD")).number(lines_of(d[1], "PLT") + lines_of(d[1], "plt"));
        w.number(lines_of(d[1], "OLD")).end_array().end_object();
    }
    w.end_array().end_object();
    EXPECT_EQ(a.json, w.text());

    // By month over the log's years, January of its first year to this month.
    const sim::ConsoleAnswer months = sim::console_redemptions(bbs_of(s), {{"by", "month"}}, day_of(2026, 2, 10));
    EXPECT_EQ(months.json.substr(months.json.find("\"rows\"")),
              R"("rows":[{"date":"2025-01","counts":[0,0,0]},{"date":"2025-02","counts":[0,0,0]},)"
              R"({"date":"2025-03","counts":[0,0,0]},{"date":"2025-04","counts":[0,0,0]},)"
              R"({"date":"2025-05","counts":[0,0,0]},{"date":"2025-06","counts":[0,0,0]},)"
              R"({"date":"2025-07","counts":[0,0,0]},{"date":"2025-08","counts":[0,0,0]},)"
              R"({"date":"2025-09","counts":[0,0,0]},{"date":"2025-10","counts":[0,0,0]},)"
              R"({"date":"2025-11","counts":[0,0,0]},{"date":"2025-12","counts":[1,0,0]},)"
              R"({"date":"2026-01","counts":[2,2,1]},{"date":"2026-02","counts":[0,0,0]}]})");

    // Without dates, the 90 days up to today; the unlisted column only when a code in no list is.
    const sim::ConsoleAnswer recent = sim::console_redemptions(bbs_of(s), {}, day_of(2026, 1, 3));
    // Ninety days with both ends counted: 26 in October from the 6th, 30 in November, 31 in
    // December and 3 in January. The unlisted code was used on 4 January, outside the range, so
    // its column is absent.
    EXPECT_NE(recent.json.find(R"("entries":["Gold tier","Platinum tier"],"rows":[{"date":"2025-10-06")"),
              std::string::npos)
        << recent.json;
    EXPECT_NE(recent.json.find(R"({"date":"2026-01-03","counts":[0,0]}]})"), std::string::npos) << recent.json;

    const sim::RedemptionFigures figures = sim::redemption_figures(bbs_of(s));
    // The figures take in the whole log whatever the date: six redemptions out of seven lines, the
    // unlisted one in a column of its own.
    EXPECT_EQ(figures.entries, (std::vector<std::string>{"Gold tier", "Platinum tier", "in no list"}));
    EXPECT_EQ(figures.counts, (std::vector<uint64_t>{3, 2, 1}));
}

// A query can have more than one thing wrong, and the text shows which is told: "to" alone with an
// unknown "x" is refused for the "x". The long ranges test the limits, 1900 to 2099 being 2400
// months against 1200 allowed.
TEST(ConsoleData, RedemptionsRefuseABadRange) {
    const struct {
        sim::ConsoleQuery query;
        const char* says;
    } cases[] = {
        {{{"by", "week"}}, "by: day or month"},
        {{{"from", "2026-01-01"}}, "give both or neither"},
        {{{"from", "2026-01-01"}, {"to", "2026-1-2"}}, "to: a date"},
        {{{"from", "2026-01"}, {"to", "2026-02"}}, "from: a date YYYY-MM-DD"},
        {{{"from", "2026-01-05"}, {"to", "2026-01-04"}}, "from is later than to"},
        {{{"from", "1900-01-01"}, {"to", "2099-12-31"}}, "more than 3700 days"},
        {{{"from", "1900-01"}, {"to", "2099-12"}, {"by", "month"}}, "more than 1200 months"},
        {{{"to", "2026-01-04"}, {"x", "1"}}, "unknown parameter 'x'"},
    };
    Session s = two_lists();
    for (const auto& c : cases) {
        const sim::ConsoleAnswer a = sim::console_redemptions(bbs_of(s), c.query, day_of(2026, 1, 4));
        EXPECT_EQ(a.status, 400) << a.json;
        EXPECT_NE(a.json.find(c.says), std::string::npos) << a.json;
    }
}

// Splits check's standard output into its lines.
std::vector<std::string> lines_of(const std::string& out) {
    // A last line without a newline is kept, and a closing newline adds no empty line: "a\nb" and
    // "a\nb\n" both give two lines, and empty output gives none.
    std::vector<std::string> lines;
    for (size_t from = 0; from < out.size();) {
        const size_t end = out.find('\n', from);
        lines.push_back(out.substr(from, end - from));
        from = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST(ConsoleData, CheckRowsAreChecksLinesAndNameTheInterruptedCaller) {
    Session s = two_lists();
    // Two codes are used but only GLD-00-001 is logged. GLD-00-002 is the interrupted one, and the
    // activity log below is what ties it to Ann Other.
    s.write("tollex.dup", "GLD-00-001\r\nGLD-00-002\r\n");
    s.write("tollex.log", "01/02/126: GLD-00-001: Jo Caller: 40 lvl 'Gold tier'\r\n");
    s.write("activity.log", "2026-01-02 10:00:00 node 2: " +
                                sim::interrupted_redemption_line("GLD-00-002", "Ann Other", "killed") + "\n");
    const Result checked = s.run_raw({"check", "--dir", s.path("")});
    const sim::ConsoleAnswer a = sim::console_check(bbs_of(s), [](const std::string&) { return std::nullopt; });
    ASSERT_EQ(a.status, 200) << a.json;
    sim::json::Writer w;
    w.begin_object().key("findings").begin_array();
    // Builds the expected JSON from the output of the real check command, one finding per line in
    // the same order. The kind follows from how the line begins, and whatever has neither prefix
    // is "files".
    for (const std::string& line : lines_of(checked.out)) {
        const bool interrupted = line.rfind("interrupted redemption: ", 0) == 0;
        const char* kind = interrupted ? "interrupted redemption" : line.rfind("totals: ", 0) == 0 ? "totals" : "files";
        w.begin_object().key("kind").string(kind).key("text").string(line);
        if (interrupted) {
            w.key("advice").string("credit it by hand").key("caller").string("Ann Other");
        } else {
            w.key("advice").null().key("caller").null();
        }
        w.end_object();
    }
    w.end_array().key("total").number(static_cast<uint64_t>(lines_of(checked.out).size())).end_object();
    EXPECT_EQ(a.json, w.text()) << checked.out;
    // Without this the comparison could pass with no interrupted redemption in either output, and
    // the caller's name would go untested.
    EXPECT_NE(a.json.find("\"interrupted redemption\""), std::string::npos) << a.json;
    EXPECT_EQ(sim::redemption_figures(bbs_of(s)).interrupted, 1u);
}

TEST(ConsoleData, CheckShowsAThousandFindingsAndCountsTheRest) {
    Session s = two_lists();
    std::string used;
    // Counting from 100000 gives 1500 different codes, all of the usual 10 characters, UNL-100000
    // to UNL-101499.
    for (int i = 0; i < 1500; ++i) used += "UNL-" + std::to_string(100000 + i) + "\r\n";
    s.write("tollex.dup", used);
    const sim::ConsoleAnswer a = sim::console_check(bbs_of(s), [](const std::string&) { return std::nullopt; });
    ASSERT_EQ(a.status, 200);
    // The rows stop at kMaxFindings, while the total goes on counting those left out.
    EXPECT_EQ(count(a.json, R"({"kind":)"), sim::kMaxFindings);
    // Each code is used and not logged, and in no list; and the directory's files are missing.
    const size_t total = a.json.rfind(R"("total":)");
    ASSERT_NE(total, std::string::npos);
    // The 8 steps over "total": with its quotes and colon to the number. Two findings for each of
    // 1500 codes make 3000, and the missing files take the total above that.
    EXPECT_GT(std::stoul(a.json.substr(total + 8)), 3000u);
}

}  // namespace
}  // namespace session
