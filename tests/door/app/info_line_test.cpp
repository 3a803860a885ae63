#include "door/app/info_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace app {
namespace {

std::string encode(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') out += "\\0";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out.size() > 40 ? out.substr(0, 40) + "..." : out;
}

// A line given with its carriage return is built as a line that ends.
std::string shown(const std::string& line, const char* name) {
    const bool ends = !line.empty() && line.back() == '\r';
    char out[kShownLineRoom + 1];
    std::memset(out, '#', sizeof out);
    const size_t length = build_shown_line(line.data(), line.size() - (ends ? 1 : 0), ends, name, out);
    EXPECT_EQ(std::strlen(out), length);
    return std::string(out, length);
}

TEST(InfoLine, SystemIsReplacedInAnyCase) {
    struct Case {
        const char* line;
        const char* shown;
    };
    const Case cases[] = {
        {"Welcome to $system!\r", "Welcome to Harbour!\r"},
        {"$SYSTEM and $SyStEm\r", "Harbour and Harbour\r"},
        {"$system$system\r", "HarbourHarbour\r"},
        {"ends with $syste\r", "ends with $syste\r"},
        {"ends with $syste", "ends with $syste"},
        {"$$system\r", "$Harbour\r"},
        {"$sys tem\r", "$sys tem\r"},
        {"\x1b[1;33m$system\x1b[0m\r", "\x1b[1;33mHarbour\x1b[0m\r"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.line, "Harbour"), c.shown) << c.line;
    // A name put in is never scanned again.
    EXPECT_EQ(shown("at $system.\r", "$system BBS"), "at $system BBS.\r");
    EXPECT_EQ(shown("at $system.\r", ""), "at .\r");
}

TEST(InfoLine, GrowthStopsAtTheRoomAndKeepsTheLineEnd) {
    const std::string name(79, 'N');
    std::string line;
    for (int i = 0; i < 36; ++i) line += "$system";  // 252 characters
    const std::string ended = shown(line + "\r", name.c_str());
    EXPECT_EQ(ended, std::string(kShownLineRoom - 1, 'N') + "\r");
    EXPECT_EQ(shown(line, name.c_str()), std::string(kShownLineRoom, 'N'));
    // A line of plain text is never cut: 254 characters read give at most 254 shown.
    EXPECT_EQ(shown(std::string(253, 'a') + "\r", "x"), std::string(253, 'a') + "\r");
    // A line that fills the reader's room and ends keeps every character and its line end.
    EXPECT_EQ(shown(std::string(kInfoLineRoom, 'a') + "\r", "x"), std::string(kInfoLineRoom, 'a') + "\r");
}

TEST(InfoLine, LineEnds) {
    struct Case {
        std::string read;
        bool file_ended;
        size_t length;
        bool ends;
        bool rest_dropped;
    };
    const std::string cut(kInfoLineRoom, 'c');
    const Case cases[] = {
        {"text\n", false, 4, true, false},
        {"\n", false, 0, true, false},
        {"", true, 0, false, false},
        {"last line", true, 9, true, false},  // the file's end ends the line, no character lost
        {cut, false, kInfoLineRoom, false, false},  // cut by the room: its rest follows
        {cut, true, kInfoLineRoom, true, false},
        // A zero byte ends the text, never the line: its line end still goes out.
        {std::string("c\0d\n", 4), false, 1, true, false},
        {std::string("\0b\n", 3), false, 0, true, false},
        {std::string("c\0d", 3), true, 1, true, false},
        {std::string("c\0", 2) + std::string(kInfoLineRoom - 2, 'd'), false, 1, true, true},
    };
    for (const Case& c : cases) {
        const InfoLine line = read_info_line(c.read.data(), c.read.size(), c.file_ended);
        const std::string what = encode(c.read) + (c.file_ended ? " at the end" : "");
        EXPECT_EQ(line.length, c.length) << what;
        EXPECT_EQ(line.ends, c.ends) << what;
        EXPECT_EQ(line.rest_dropped, c.rest_dropped) << what;
    }
}

}  // namespace
}  // namespace app
