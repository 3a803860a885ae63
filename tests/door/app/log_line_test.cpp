#include "door/app/log_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace app {
namespace {

std::string text_of(TextSpan s) { return std::string(s.text, s.length); }

// The fields point into `line`, which must outlive them.
LogFields fields_of(const std::string& line, size_t code_length) {
    return log_fields(line.data(), line.size(), code_length);
}

TEST(LogLine, FieldsOfALine) {
    struct Case {
        std::string line;
        size_t code_length;
        std::string date;
        std::string code;
        std::string user;
        bool complete;
    };
    const std::string long_name(40, 'N');
    const Case cases[] = {
        {"01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold: tier'", 10, "01/05/93", "ABC-12-345", "Jo Caller", true},
        {"12/22/126: ABC-12-345: Jo Caller: 40 lvl", 10, "12/22/126", "ABC-12-345", "Jo Caller", true},
        // A VORN line whose code part is longer than seven characters.
        {"01/05/93: ABCDEFGHIJ: Jo: 1 lvl", 7, "01/05/93", "ABCDEFG", "Jo", true},
        {"01/05/93: A: " + long_name + ": 1 lvl", 10, "01/05/93", "A", std::string(32, 'N'), true},
        {"01/05/93: : : ", 10, "01/05/93", "", "", true},
        // Fewer than three separators: what is missing is empty, and the line is incomplete.
        {"01/05/93: ABC-12-345: Jo Caller", 10, "01/05/93", "", "", false},
        {"01/05/93: ABC-12-345", 10, "01/05/93", "", "", false},
        {"01/05/93:", 10, "01/05/93", "", "", false},
        {"01/05/93:x", 10, "01/05/93", "", "", false},
        {"no separator at all", 10, "", "", "", false},
        {"", 10, "", "", "", false},
    };
    for (const Case& c : cases) {
        const LogFields f = fields_of(c.line, c.code_length);
        EXPECT_EQ(text_of(f.date), c.date) << c.line;
        EXPECT_EQ(text_of(f.code), c.code) << c.line;
        EXPECT_EQ(text_of(f.user), c.user) << c.line;
        EXPECT_EQ(f.complete, c.complete) << c.line;
    }
}

TEST(LogLine, CodeAndUserTests) {
    const std::string line = "01/05/93: ABC-12-345: Jo Caller: 40 lvl";
    const LogFields f = fields_of(line, 10);
    EXPECT_TRUE(code_matches(f, "abc-12-345", 10));
    EXPECT_FALSE(code_matches(f, "ABC-12-346", 10));
    EXPECT_FALSE(code_matches(f, "ABC-12-34", 10));
    EXPECT_TRUE(user_matches(f, "jo caller"));
    EXPECT_FALSE(user_matches(f, "Jo"));  // a first name alone is not the user
    EXPECT_FALSE(user_matches(f, "Jo Caller "));
    EXPECT_FALSE(user_matches(f, ""));

    // VORN: seven characters of a longer code part.
    const std::string vorn_line = "01/05/93: ABCDEFGHIJ: Jo: 1 lvl";
    const LogFields vorn = fields_of(vorn_line, 7);
    EXPECT_TRUE(code_matches(vorn, "abcdefg", 7));
    EXPECT_FALSE(code_matches(vorn, "abcdefgh", 7));

    // Both names are compared on their first 32 characters.
    const std::string long_line = "01/05/93: A: " + std::string(40, 'N') + ": 1 lvl";
    const LogFields long_user = fields_of(long_line, 10);
    EXPECT_TRUE(user_matches(long_user, std::string(33, 'n').c_str()));

    // An empty user part is matched by an empty name; an incomplete line by nothing at all.
    const std::string empty_user = "01/05/93: A: : 1 lvl";
    EXPECT_TRUE(user_matches(fields_of(empty_user, 10), ""));
    const std::string short_text = "01/05/93: ABC-12-345";
    const LogFields short_line = fields_of(short_text, 10);
    EXPECT_FALSE(code_matches(short_line, "", 10));
    EXPECT_FALSE(user_matches(short_line, ""));
}

TEST(LogLine, DatesAsTypedAndAsLogged) {
    struct Case {
        const char* text;
        LogDate typed;   // (year since 1900, month, day)
        int32_t logged_year;
    };
    const Case cases[] = {
        {"05/01/93", {93, 5, 1}, 93},
        {"12/31/80", {80, 12, 31}, 80},
        {"12/31/79", {179, 12, 31}, 79},   // two digits below 80 are this century
        {"01/01/00", {100, 1, 1}, 0},
        {"12/22/26", {126, 12, 22}, 26},
        {"12/22/126", {126, 12, 22}, 126},  // three digits as the log writes them
        {"12/22/099", {99, 12, 22}, 99},
        {"01/05/1993", {93, 1, 5}, 1993},   // four digits are the year itself
        {"01/05/2026", {126, 1, 5}, 2026},
        // Two '/' split the text, whatever its length.
        {"1/5/93", {93, 1, 5}, 93},
        {"1/5/126", {126, 1, 5}, 126},
        {"12/1/5", {105, 12, 1}, 5},
        {"1/5/1993", {93, 1, 5}, 1993},
        {"1/15/1994", {94, 1, 15}, 1994},
        {"10/5/93", {93, 10, 5}, 93},
        {"10/15/1993", {93, 10, 15}, 1993},
        {"1/5/93/7", {93, 1, 5}, 93},
        {"ab/cd/ef", {0, 0, 0}, 0},
        {" 1/ 5/93", {93, 1, 5}, 93},
        // Blanks around the date are no part of it.
        {"  01/05/1993\t", {93, 1, 5}, 1993},
        {" 01-05-93 ", {93, 1, 5}, 93},
        // Shorter than eight characters without two '/': split too, a missing part reads as 0.
        {"1/5", {0, 1, 5}, 0},
        {"7", {0, 7, 0}, 0},
        {"", {0, 0, 0}, 0},
        {"   ", {0, 0, 0}, 0},
        // Eight characters or more without two '/': the fixed positions.
        {"01-05-93", {93, 1, 5}, 93},
        {"01.05.1993", {93, 1, 5}, 1993},
        {"01/05-93", {93, 1, 5}, 93},
    };
    for (const Case& c : cases) {
        const LogDate t = typed_date(c.text);
        EXPECT_EQ(t.year, c.typed.year) << c.text;
        EXPECT_EQ(t.month, c.typed.month) << c.text;
        EXPECT_EQ(t.day, c.typed.day) << c.text;
        EXPECT_EQ(log_date(TextSpan{c.text, std::strlen(c.text)}).year, c.logged_year) << c.text;
    }
    // A date field is read within its span, never past it.
    const char field[] = "12/22/1";
    EXPECT_EQ(log_date(TextSpan{field, 5}).year, 0);
}

TEST(LogLine, DateRange) {
    struct Case {
        const char* begin;
        const char* end;
        const char* line;
        bool match;
    };
    const Case cases[] = {
        // One year.
        {"01/01/93", "12/31/93", "01/01/93", true},
        {"01/01/93", "12/31/93", "06/15/93", true},
        {"01/01/93", "12/31/93", "12/31/93", true},
        {"01/01/93", "12/31/93", "12/31/92", false},
        {"01/01/93", "12/31/93", "01/01/94", false},
        // Across the year's turn.
        {"12/01/93", "01/31/94", "11/30/93", false},
        {"12/01/93", "01/31/94", "12/01/93", true},
        {"12/01/93", "01/31/94", "12/31/93", true},
        {"12/01/93", "01/31/94", "01/31/94", true},
        {"12/01/93", "01/31/94", "02/01/94", false},
        // One day.
        {"05/01/93", "05/01/93", "05/01/93", true},
        {"05/01/93", "05/01/93", "05/02/93", false},
        {"05/01/93", "05/01/93", "04/30/93", false},
        // Within a month and between months of one year.
        {"03/10/93", "05/20/93", "03/09/93", false},
        {"03/10/93", "05/20/93", "04/01/93", true},
        {"03/10/93", "05/20/93", "05/21/93", false},
        // This century: the log's three-digit years against typed two-digit years.
        {"12/01/25", "01/31/26", "12/22/125", true},
        {"12/01/25", "01/31/26", "01/15/126", true},
        {"12/01/25", "01/31/26", "12/22/93", false},
        {"01/01/93", "12/31/26", "06/01/99", true},
        {"01/01/93", "12/31/26", "06/01/110", true},
        {"01/01/93", "12/31/26", "01/01/127", false},
        // Reversed, one year: August and 1 March are selected.
        {"08/01/93", "03/01/93", "08/31/93", true},
        {"08/01/93", "03/01/93", "03/01/93", true},
        {"08/01/93", "03/01/93", "03/02/93", false},
        {"08/01/93", "03/01/93", "05/01/93", false},
        {"08/01/93", "03/01/93", "09/01/93", false},
        // Reversed years: from the begin to its year's end, from the end's year start to the end.
        {"06/01/94", "03/01/93", "05/31/94", false},
        {"06/01/94", "03/01/93", "12/31/94", true},
        {"06/01/94", "03/01/93", "01/01/93", true},
        {"06/01/94", "03/01/93", "03/02/93", false},
        {"06/01/94", "03/01/93", "01/01/95", false},
    };
    for (const Case& c : cases) {
        const bool match = date_in_range(typed_date(c.begin), typed_date(c.end),
                                         log_date(TextSpan{c.line, std::strlen(c.line)}));
        EXPECT_EQ(match, c.match) << c.begin << " - " << c.end << ": " << c.line;
    }
}

TEST(LogLine, OnlyALineFeedIsDropped) {
    struct Case {
        const char* line;
        const char* kept;
    };
    const Case cases[] = {{"abc\n", "abc"}, {"abc", "abc"}, {"\n", ""}, {"", ""}, {"ab\r", "ab\r"}};
    for (const Case& c : cases) {
        char buffer[8] = {};
        std::strcpy(buffer, c.line);
        EXPECT_EQ(drop_line_feed(buffer, std::strlen(buffer)), std::strlen(c.kept)) << c.line;
        EXPECT_STREQ(buffer, c.kept);
    }
}

}  // namespace
}  // namespace app
