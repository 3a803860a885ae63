// The information option: heading, the bureau's text file page by page, the page prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "golden.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

// These tests run the door against a simulated host, with the configuration and text files they
// write into a session, and look in the transcript for the exact bytes the information option
// sends. The constants below are joined in screen order: heading, pages, prompts, then the banner
// of the main menu that follows. Because each expected text is one unbroken string, a stray byte
// between two parts fails the test as surely as a missing one. The script has to supply one reply
// per prompt, in order, or later replies land on the wrong prompt.
const std::string kHeadingTop =
    "                \x1b[1;34mIntroducing the Linvara Service\r"
    "                Brought to you by Brantwell\r";
const std::string kHarrowbyLine = "                Service by Harrowby Technologies, Inc.\r";
const std::string kVornLine = "                Service by Corvane, Inc.\r";
const std::string kHeadingEnd = "                    \x1b[1;31m<Please Read the Following>\r";
// Sent at the start of a page, even one that shows no lines.
const std::string kPage = "\x1b[1;37m";
const std::string kPrompt = "\x1b[1;36m[ENTER] to continue, 'quit' to stop> ";
// The main menu's opening, cut after the version number so that it matches in both variants: under
// /vorn the same line goes on with " for VORN".
const std::string kBanner = "\r\r\r         Paywick V1.7";

// Lines are numbered from 1 and end in CR LF, as in the file; a count of 0 gives an empty file.
std::string numbered_lines(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    return bytes;
}

// What a page shows of numbered_lines: lines first to last.
std::string page_of(int first, int last) {
    // The transcript ends a line with CR alone. With first greater than last the loop adds
    // nothing, so page_of(1, 0) is just the colour and the prompt.
    std::string shown = kPage;
    for (int i = first; i <= last; ++i) shown += "line " + std::to_string(i) + "\r";
    return shown + kPrompt;
}

// The caller picks I (and `pick` when the configuration has two entries), answers each page
// prompt in turn, and leaves the door with X.
Result show(Session& s, const std::vector<std::string>& answers, const std::vector<std::string>& options,
            const std::vector<std::string>& door_args = {}, const std::string& pick = "") {
    std::vector<std::string> script = {"I"};
    // With one entry the door asks for no pick. Pushing the empty string anyway would answer the
    // first page prompt and shift the later replies by one.
    if (!pick.empty()) script.push_back(pick);
    script.insert(script.end(), answers.begin(), answers.end());
    script.push_back("X");
    return s.run(script, options, "", door_args);
}

// Harrowby shows the same file for both entries, while under /vorn the entry picked decides
// between two files.
TEST(InfoScreen, EachVariantAndEntryShowsItsFile) {
    struct Case {
        const char* what;
        std::vector<std::string> door_args;
        bool two_entries;
        std::string pick;
        std::string heading_line;
        std::string file;
    };
    const Case cases[] = {
        {"Harrowby, entry 1", {}, true, "1", kHarrowbyLine, "tollex.txt"},
        {"Harrowby, entry 2", {}, true, "2", kHarrowbyLine, "tollex.txt"},
        {"VORN, entry 1", {"/vorn"}, true, "1", kVornLine, "vorn10.txt"},
        {"VORN, entry 2", {"/vorn"}, true, "2", kVornLine, "vorn25.txt"},
        {"VORN, one entry", {"/vorn"}, false, "", kVornLine, "vorn10.txt"},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", c.two_entries ? two_entry_config() : one_entry_config());
        // All three files exist in every case and each holds its own name, so a wrong choice shows
        // up as the wrong text and not as a missing file.
        for (const char* file : {"tollex.txt", "vorn10.txt", "vorn25.txt"}) {
            s.write(file, std::string("This is ") + file + "\r\n");
        }
        const Result r = show(s, {""}, {}, c.door_args, c.pick);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        const std::string expected = kHeadingTop + c.heading_line + kHeadingEnd + kPage +
                                     "This is " + c.file + "\r" + kPrompt + kBanner;
        EXPECT_NE(r.transcript.find(expected), std::string::npos)
            << c.what << "\n" << encode_readable(r.transcript);
        EXPECT_EQ(count(r.transcript, "This is "), 1u) << c.what;
    }
}

// The heading takes four lines off the first page only: at 24 lines the first page holds 20 and
// the next ones 24. At 4 or 2 nothing is left for the first page, yet the prompt still comes. A
// length of zero or below turns paging off.
TEST(InfoScreen, PagesFollowThePageLength) {
    struct Case {
        const char* what;
        int lines;  // in the file
        int screen_lines;
        std::vector<std::pair<int, int>> pages;  // first and last line shown (first > last: none)
    };
    // With length 7 and ten lines, the first page takes 7 - 4 = 3 lines and the second takes 7,
    // which uses up the file. The full page does not show that the end is reached, so a third page
    // with no lines follows, with its own prompt.
    const Case cases[] = {
        {"24: twenty lines under the heading, then 24", 50, 24, {{1, 20}, {21, 44}, {45, 50}}},
        {"4: the prompt comes right under the heading", 9, 4, {{1, 0}, {1, 4}, {5, 8}, {9, 9}}},
        {"2: as 4", 3, 2, {{1, 0}, {1, 2}, {3, 3}}},
        {"0: the whole file on one page", 50, 0, {{1, 50}}},
        {"negative: the whole file on one page", 30, -3, {{1, 30}}},
        {"a filled last page is followed by an empty one", 10, 7, {{1, 3}, {4, 10}, {1, 0}}},
        {"an empty file", 0, 24, {{1, 0}}},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        s.write("tollex.txt", numbered_lines(c.lines));
        // One empty reply for each expected page; the X that show() adds must then reach the main
        // menu.
        const std::vector<std::string> answers(c.pages.size(), "");
        const Result r = show(s, answers, {"--set", "screen_lines=" + std::to_string(c.screen_lines)});
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        // Starting from the heading's last line pins the first page directly under it.
        std::string expected = kHeadingEnd;
        for (const auto& [first, last] : c.pages) expected += page_of(first, last);
        expected += kBanner;
        EXPECT_NE(r.transcript.find(expected), std::string::npos)
            << c.what << "\n" << encode_readable(r.transcript);
        // The count catches a further prompt outside the stretch matched above.
        EXPECT_EQ(count(r.transcript, kPrompt), c.pages.size()) << c.what;
    }
}

// The whole reply has to equal the word: a shortened form, extra words or one letter too many all
// go on to the next page.
TEST(InfoScreen, OnlyQuitInAnyCaseStopsEarly) {
    struct Case {
        std::string answer;
        bool stops;
    };
    const Case cases[] = {{"quit", true},  {"Quit", true},         {"QUIT", true},
                          {"q", false},    {"quit please", false}, {"quitt", false}};
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        s.write("tollex.txt", numbered_lines(9));
        // Three pages: lines 1 to 2, 3 to 8, and 9.
        const Result r = show(s, {c.answer, "", ""}, {"--set", "screen_lines=6"});
        EXPECT_EQ(r.exit_code, 0) << c.answer << r.err;
        const std::string expected = c.stops ? page_of(1, 2) + kBanner
                                             : page_of(1, 2) + page_of(3, 8) + page_of(9, 9) + kBanner;
        EXPECT_NE(r.transcript.find(expected), std::string::npos)
            << c.answer << "\n" << encode_readable(r.transcript);
    }
}

// Each case gives the raw bytes of the file and the exact bytes the caller should see, covering
// replaced text, long lines, missing line ends and control bytes.
TEST(InfoScreen, LinesAsTheFileHoldsThem) {
    // The first 254 characters end at "e", so "fgh" is the remainder. At length 6 the first page
    // has room for 6 - 4 = 2 reads, which are the two parts of this line, and "next" moves to the
    // second page.
    const std::string long_line = std::string(250, 'a') + "bcdefgh";  // 257 characters
    struct Case {
        const char* what;
        std::string file;
        int screen_lines;
        std::string shown;  // from the first page's start to the last prompt
    };
    // The zero byte cases build their strings with explicit lengths, since a plain literal would
    // be cut at the first zero byte. The 15 counts every byte: 3 for the first line, 4 for the
    // second, 5 for the third and 3 for the last.
    const Case cases[] = {
        {"$system in several cases, and a trailing $syste",
         "On $SYSTEM, at $System and $sYsTeM.\r\nStill $syste\r\n", 0,
         kPage + "On Test BBS, at Test BBS and Test BBS.\rStill $syste\r" + kPrompt},
        {"colour passes unchanged", "\x1b[1;33mGold\x1b[0m on $system\r\n", 0,
         kPage + "\x1b[1;33mGold\x1b[0m on Test BBS\r" + kPrompt},
        // A line longer than 254 characters keeps every one: its rest follows as the next line
        // read, which counts toward the page.
        {"a line of 257 characters", long_line + "\r\nnext\r\n", 6,
         kPage + long_line + "\r" + kPrompt + kPage + "next\r" + kPrompt},
        {"a last line without a line end keeps its last character", "first\r\nlast", 0,
         kPage + "first\rlast\r" + kPrompt},
        {"empty lines count", "\r\n\r\n\r\nfour\r\n", 6,
         kPage + "\r\r" + kPrompt + kPage + "\rfour\r" + kPrompt},
        {"a Ctrl-Z ends the file", "shown\r\n\x1anot shown\r\n", 0, kPage + "shown\r" + kPrompt},
        // However long the line the page stops in, the prompt takes a line of its own.
        {"a last line that fills the reader's room", std::string(254, 'r'), 0,
         kPage + std::string(254, 'r') + "\r" + kPrompt},
        {"a last line of two rooms", "first\r\n" + std::string(508, 'r'), 0,
         kPage + "first\r" + std::string(508, 'r') + "\r" + kPrompt},
        {"a page that ends inside a long line", long_line + "\r\nnext\r\n", 5,
         kPage + long_line.substr(0, 254) + "\r" + kPrompt + kPage + "fgh\rnext\r" + kPrompt},
        // A zero byte ends the line's text, never the line.
        {"zero bytes", std::string("a\r\n\0b\r\nc\0d\r\ne\r\n", 15), 0,
         kPage + "a\r\rc\re\r" + kPrompt},
        {"a zero byte in a long line", "c" + std::string(1, '\0') + std::string(300, 'd') + "\r\nnext\r\n",
         0, kPage + "c\rnext\r" + kPrompt},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        s.write("tollex.txt", c.file);
        // No case has more than two pages. Spare empty replies fall to the main menu, which simply
        // shows itself again until the X arrives.
        const Result r = show(s, {"", "", ""}, {"--set", "screen_lines=" + std::to_string(c.screen_lines)});
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_NE(r.transcript.find(kHeadingEnd + c.shown + kBanner), std::string::npos)
            << c.what << "\n" << encode_readable(r.transcript);
    }
}

// No text file is written here, so the door names the one it looked for, which also shows that
// variant and entry choose the name before the file is opened.
TEST(InfoScreen, MissingFileIsNamedAndNoPromptFollows) {
    struct Case {
        std::vector<std::string> door_args;
        std::string pick;
        const char* file;
    };
    const Case cases[] = {{{}, "1", "tollex.txt"}, {{"/vorn"}, "2", "vorn25.txt"}};
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", two_entry_config());
        // The answers are empty because no page prompt comes; the X goes straight to the main
        // menu.
        const Result r = show(s, {}, {}, c.door_args, c.pick);
        EXPECT_EQ(r.exit_code, 0) << c.file << r.err;
        // The banner directly after the message shows that the caller is back at the menu without
        // pressing a key.
        EXPECT_NE(r.transcript.find(kHeadingEnd + "\x1b[1;31mHelp file '" + c.file + "' not found.\r" +
                                    kBanner),
                  std::string::npos)
            << c.file << "\n" << encode_readable(r.transcript);
        EXPECT_EQ(count(r.transcript, kPrompt), 0u) << c.file;
    }
}

}  // namespace
}  // namespace session
