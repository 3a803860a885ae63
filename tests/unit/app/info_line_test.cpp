#include "app/info_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace app {
namespace {

std::string shown(const std::string& line, const char* name) {
    char out[kShownLineRoom + 1];
    std::memset(out, '#', sizeof out);
    const size_t length = build_shown_line(line.data(), line.size(), name, out);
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
}

TEST(InfoLine, LineEnds) {
    struct Case {
        std::string line;
        bool file_ended;
        std::string result;
    };
    const std::string cut(kInfoLineRoom, 'c');
    const Case cases[] = {
        {"text\n", false, "text\r"},
        {"\n", false, "\r"},
        {"", false, ""},
        {"", true, ""},
        {"last line", true, "last line\r"},  // the file's end ends the line, no character lost
        {cut, false, cut},                   // cut by the room: its rest follows
    };
    for (const Case& c : cases) {
        char line[kInfoLineRoom + 1] = {};
        std::memcpy(line, c.line.data(), c.line.size());
        const size_t length = end_info_line(line, c.line.size(), c.file_ended);
        EXPECT_EQ(std::string(line, length), c.result) << c.line;
        EXPECT_EQ(std::strlen(line), length) << c.line;
    }
}

}  // namespace
}  // namespace app
