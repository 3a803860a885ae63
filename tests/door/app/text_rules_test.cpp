#include "door/app/text_rules.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(TextRules, ReadDecimal) {
    struct Case {
        const char* text;
        int32_t value;
    };
    constexpr Case kCases[] = {
        {"42", 42},        {"  \t-12x", -12},  {"+7", 7},       {"", 0},
        {"abc", 0},        {"-", 0},           {" 1 2", 1},     {"\n", 0},
        {"2147483647", 2147483647},            {"4294967297", 1},  // wraps modulo 2^32
        {"-2147483648", INT32_MIN},            {"\v5", 0},         // only 32 and 9 are blanks
    };
    for (const Case& c : kCases) EXPECT_EQ(read_decimal(c.text), c.value) << c.text;
    EXPECT_EQ(read_decimal_16("70000"), 4464);
    EXPECT_EQ(read_decimal_16("-1"), -1);
    EXPECT_EQ(read_decimal_16("32768"), -32768);
}

TEST(TextRules, FoldsOnlyAToZ) {
    EXPECT_TRUE(equal_folded("Ann Sysop", "aNN sYSOP"));
    EXPECT_TRUE(equal_folded("", ""));
    EXPECT_FALSE(equal_folded("ab", "abc"));
    EXPECT_FALSE(equal_folded("abc", "ab"));
    EXPECT_FALSE(equal_folded("[", "{"));  // 32 apart, but not letters
    EXPECT_FALSE(equal_folded("\xe4", "\xc4"));
    EXPECT_EQ(fold_upper('z'), 'Z');
    EXPECT_EQ(fold_upper('`'), '`');
}

TEST(TextRules, CopyTextStaysWithinItsRoom) {
    char dest[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(copy_text(dest, 4, "abcdef"), 3u);
    EXPECT_STREQ(dest, "abc");
    EXPECT_EQ(dest[4], '#');
    EXPECT_EQ(copy_text(dest, 1, "abc"), 0u);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(copy_text(dest, 0, "abc"), 0u);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(copy_text(dest, sizeof dest, "ab"), 2u);
    EXPECT_STREQ(dest, "ab");
}

}  // namespace
}  // namespace app
