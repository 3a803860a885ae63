// The console caller as a sysop meets it: marrick-sim on a terminal of its own (a pseudo-
// terminal), keys typed, and the terminal looked at while the door runs and after it has gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pty_process.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

const std::vector<std::string> kUtf8 = {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="};
// What marrick-sim leaves the terminal with: no colour, the cursor shown.
const std::string kAttributesReset = "\x1b[0m\x1b[?25h";
const std::string kStatus = "Demo: X leaves";
const std::string kPcColours = "\x1b[0;37;40m";

std::vector<std::string> console_args(const Session& node, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--dir", node.dir()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What the terminal was sent, without the CR that the terminal's own output processing puts
// before each line feed.
std::string sent(const PtyProcess& sim) {
    std::string text = sim.screen();
    for (size_t at = text.find("\r\r\n"); at != std::string::npos; at = text.find("\r\r\n", at)) text.erase(at, 1);
    return text;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Console, DrawsWhatAnAnsiTerminalOfTheDoorsTimeShows) {
    Session s;
    // ╔═╗ in the door's code page, and a smiley (1) and a form feed (12) that a PC shows as
    // glyphs.
    PtyProcess sim(marrick_sim_path(),
                   console_args(s, {"--", link_door(), "attach", "print:\\e[2Jtop\\r",
                                    "print:\xC9\xCD\xBB\x01\x0C\\r", "read",
                                    "exit:0"}),
                   kUtf8);
    ASSERT_TRUE(sim.wait_for("╔═╗☺♀")) << sim.screen() << sim.err();
    EXPECT_NE(sent(sim).find("\x1b[2J\x1b[Htop\r\n╔═╗☺♀\r\n"), std::string::npos)
        << "a clear screen homes the cursor: " << sim.screen();
    // An arrow key and Delete before the line: taken whole, they reach neither the door nor the
    // echo.
    sim.type("\x1b[A\x1b[3~hi\x1bOP\r");
    ASSERT_TRUE(sim.wait_for("got=hi")) << sim.screen();
    EXPECT_NE(sent(sim).find("hi\r\ngot=hi"), std::string::npos) << sim.screen();
    EXPECT_EQ(sim.screen().find("[A"), std::string::npos) << sim.screen();
    EXPECT_EQ(sim.wait_exit(), 0) << sim.err();
}

TEST(Console, TypedCharactersReachTheDoorInItsCodePage) {
    Session s;
    PtyProcess sim(marrick_sim_path(), console_args(s, {"--", link_door(), "attach", "print:ready", "read", "exit:0"}),
                   kUtf8);
    // Keys typed before the console has the terminal would be the terminal's own line.
    ASSERT_TRUE(sim.wait_for("ready")) << sim.err();
    sim.type("café\r");
    ASSERT_TRUE(sim.wait_for("got=café")) << sim.screen() << sim.err();
    EXPECT_EQ(sim.wait_exit(), 0);
}

// The terminal's own frame: the whole screen scrolls, the status line is gone from the bottom
// row, and text written now gets the terminal's own colours, on a line of its own.
void expect_given_back(const std::string& sent_bytes, const char* what) {
    const ShownScreen shown = shown_screen(sent_bytes);
    ASSERT_EQ(shown.error, "") << what;
    EXPECT_EQ(shown.region_top, -1) << what;
    EXPECT_EQ(shown.rows[23], std::string(80, ' ')) << what;
    EXPECT_EQ(std::string() + shown.cursor_foreground + shown.cursor_background, "..") << what;
    EXPECT_LT(shown.cursor_row, 23) << what;
    EXPECT_EQ(shown.cursor_column, 0) << what;
}

TEST(Console, TheTerminalIsGivenBackHoweverTheRunEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> door;  // empty: paywick
        std::string keys;               // typed once the door waits
        int exit_code;
        int signal = 0;                 // sent to marrick-sim once the door waits
    };
    const Case cases[] = {
        {"X at the menu", {}, "X\r", 0},
        {"Ctrl-C", {}, "\x03", 130},
        {"the door killed", {link_door(), "attach", "print:\\e[1;31mred", "kill:9"}, "", 128 + 9},
        {"SIGTERM", {}, "", 130, SIGTERM},
        {"SIGHUP", {}, "", 130, SIGHUP},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        std::vector<std::string> more = {"--status-line", kStatus};
        if (!c.door.empty()) {
            more.push_back("--");
            more.insert(more.end(), c.door.begin(), c.door.end());
        }
        PtyProcess sim(marrick_sim_path(), console_args(s, more), kUtf8);
        if (c.door.empty()) {
            ASSERT_TRUE(sim.wait_for("Enter Option: ")) << c.what << sim.screen() << sim.err();
            // The terminal is in the console's mode while the door runs.
            EXPECT_FALSE(same_mode(sim.mode_now(), sim.mode_at_start())) << c.what;
        }
        sim.type(c.keys);
        if (c.signal != 0) kill(sim.pid(), c.signal);
        EXPECT_EQ(sim.wait_exit(), c.exit_code) << c.what << sim.err();
        EXPECT_TRUE(same_mode(sim.mode_now(), sim.mode_at_start())) << c.what;
        EXPECT_TRUE(ends_with(sent(sim), kAttributesReset)) << c.what << ": " << sim.screen();
        expect_given_back(sim.screen(), c.what);
    }
}

TEST(Console, CtrlZSuspendsAndFgResumesInTheConsolesMode) {
    Session s;
    // Job control needs an interactive shell to stop and resume marrick-sim; its prompt and
    // job notices go to its standard error, which is the terminal too here.
    PtyProcess shell("/bin/bash", {"-c", "exec /bin/bash --norc --noprofile -i 2>&1"},
                     {"LANG=C.UTF-8"});
    shell.type("PS1='shell''$ '\r");
    ASSERT_TRUE(shell.wait_for("shell$ ")) << shell.screen();
    shell.type(marrick_sim_path() + " --dir " + s.dir() + " --status-line '" + kStatus + "' -- " + link_door() +
               " attach 'print:Your name: ' read exit:0\r");
    // The door's prompt, not the command line's echo of it.
    ASSERT_TRUE(shell.wait_for(kPcColours + "Your name: ")) << shell.screen();
    shell.type("ab");
    ASSERT_TRUE(shell.wait_for("Your name: ab")) << shell.screen();
    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
    const size_t stopped = shell.screen().find("Stopped");
    EXPECT_NE(shell.screen().rfind(kAttributesReset, stopped), std::string::npos) << "the shell gets a plain terminal";
    EXPECT_EQ(shown_screen(shell.screen()).region_top, -1) << "and the whole screen";
    shell.type("fg\r");
    // The line being typed is drawn again, in the colours it had, and typing goes on in the
    // console's mode: one echo.
    ASSERT_TRUE(shell.wait_for(kPcColours + "Your name: ab", 20, stopped)) << shell.screen();
    const ShownScreen resumed = shown_screen(shell.screen());
    EXPECT_EQ(resumed.region_bottom, 22);
    EXPECT_EQ(resumed.rows[23].substr(0, kStatus.size()), kStatus);
    shell.type("c\r");
    ASSERT_TRUE(shell.wait_for("got=abc", 20, stopped)) << shell.screen();
    EXPECT_NE(shell.screen().find("Your name: abc\r", stopped), std::string::npos) << shell.screen();
}

TEST(Console, AResizedTerminalGetsTheFrameForItsNewHeight) {
    Session s;
    PtyProcess sim(marrick_sim_path(),
                   console_args(s, {"--status-line", kStatus, "--", link_door(), "attach", "print:ready", "read",
                                    "exit:0"}),
                   kUtf8);
    ASSERT_TRUE(sim.wait_for("ready")) << sim.screen() << sim.err();
    const size_t before = sim.screen().size();
    sim.resize(30, 80);
    // The old line is cleared, the region is the new rows less one, the line is on the new foot.
    EXPECT_TRUE(sim.wait_for("\x1b" "7\x1b[24;1H\x1b[2K\x1b" "8", 20, before)) << sim.screen();
    EXPECT_TRUE(sim.wait_for("\x1b[1;29r", 20, before)) << sim.screen();
    EXPECT_TRUE(sim.wait_for("\x1b[30;1H\x1b[0;30;47m" + kStatus, 20, before)) << sim.screen();
    sim.type("\r");
    EXPECT_EQ(sim.wait_exit(), 0);
    // Given back for the height it has now.
    EXPECT_NE(sim.screen().find("\x1b[r\x1b[30;1H\x1b[0m\x1b[2K", before), std::string::npos) << sim.screen();
}

std::string numbered_lines(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    return bytes;
}

// The door's text scrolls above the status line, and on a UTF-8 terminal in the PC's colours:
// every cell the door draws is on black, every clear screen too, whatever the terminal's own
// colours are.
TEST(Console, StatusLineStaysOnTheBottomRowWhileThePagesScroll) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    s.write("tollex.txt", numbered_lines(50));
    PtyProcess sim(marrick_sim_path(), console_args(s, {"--status-line", kStatus}), kUtf8);
    const auto expect_frame = [&sim](const std::string& what) -> ShownScreen {
        const ShownScreen shown = shown_screen(sim.screen());
        EXPECT_EQ(shown.error, "");
        if (!shown.error.empty()) return shown;
        EXPECT_EQ(shown.rows[23], kStatus + std::string(80 - kStatus.size(), ' ')) << what;
        EXPECT_EQ(shown.background[23].substr(0, kStatus.size()), std::string(kStatus.size(), 'w')) << what;
        EXPECT_EQ(shown.foreground[23].substr(0, kStatus.size()), std::string(kStatus.size(), 'k')) << what;
        EXPECT_EQ(shown.region_top, 0) << what;
        EXPECT_EQ(shown.region_bottom, 22) << what;
        EXPECT_LT(shown.cursor_row, 23) << what;
        for (int y = 0; y < 23; ++y) {
            for (size_t x = 0; x < shown.rows[y].size() && x < shown.background[y].size(); ++x) {
                if (shown.rows[y][x] == ' ') continue;
                EXPECT_EQ(shown.background[y][x], 'k') << what << ": row " << y << ": " << shown.rows[y];
                EXPECT_NE(shown.foreground[y][x], '.') << what << ": row " << y << ": " << shown.rows[y];
            }
        }
        EXPECT_NE(shown.erase_backgrounds, "") << what;
        EXPECT_EQ(shown.erase_backgrounds.find_first_not_of('k'), std::string::npos) << what;
        return shown;
    };
    // The door cleared the screen at its start: the status line was drawn again after it.
    ASSERT_TRUE(sim.wait_for("Enter Option: ")) << sim.screen() << sim.err();
    expect_frame("the menu");
    sim.type("I\r");
    const std::string prompt = "[ENTER] to continue, 'quit' to stop> ";
    size_t from = 0;
    for (const int last : {20, 44, 50}) {
        ASSERT_TRUE(sim.wait_for(prompt, 20, from)) << last << sim.screen();
        from = sim.screen().find(prompt, from) + prompt.size();
        const std::string what = "the page up to line " + std::to_string(last);
        const ShownScreen shown = expect_frame(what);
        EXPECT_EQ(shown.rows[22].substr(0, prompt.size()), prompt) << what;
        EXPECT_EQ(shown.rows[21].substr(0, 9), ("line " + std::to_string(last) + "    ").substr(0, 9)) << what;
        sim.type("\r");
    }
    ASSERT_TRUE(sim.wait_for("Enter Option: ", 20, from)) << sim.screen();
    sim.type("X\r");
    EXPECT_EQ(sim.wait_exit(), 0);
    expect_given_back(sim.screen(), "X");
}

// Every erase that reaches the bottom row draws the status line again, and a cursor address on
// the bottom row lands on the row above it.
TEST(Console, EraseAndCursorAddressesLeaveTheStatusLine) {
    Session s;
    PtyProcess sim(marrick_sim_path(),
                   console_args(s, {"--status-line", kStatus, "--", link_door(), "attach",
                                    "print:\\e[2Jone\\r\\e[Jtwo\\r\\e[24;1Hthree\\e[0Jfour\\e[41m\\e[2J\\e[99;5fdone",
                                    "read", "exit:0"}),
                   kUtf8);
    ASSERT_TRUE(sim.wait_for("done")) << sim.screen() << sim.err();
    const ShownScreen shown = shown_screen(sim.screen());
    EXPECT_EQ(shown.rows[23].substr(0, kStatus.size() + 1), kStatus + " ");
    EXPECT_EQ(shown.rows[22].substr(0, 8), "    done");
    EXPECT_EQ(shown.erase_backgrounds, "kkkr");  // a background the door sets is the clear's, as on the PC
    sim.type("\r");
    EXPECT_EQ(sim.wait_exit(), 0);
}

// scripts/demo as a newcomer runs it, with `--caller`: the status line names the caller the door
// is for. The script runs from a copy of the tree whose package and build steps have nothing left
// to do (this build's marrick-sim stands in build/), so that the test builds nothing itself.
TEST(Console, TheDemoNamesItsCallerOnTheStatusLine) {
    namespace fs = std::filesystem;
    Session s;
    const fs::path source = fs::path(GOLDEN_DIR) / "../../..";
    const fs::path root = s.path("tree");
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "build");
    fs::copy(source / "scripts/demo", root / "scripts/demo");
    fs::copy(source / "demo", root / "demo");
    for (const char* done : {"install-deps", "build"}) s.write("tree/scripts/" + std::string(done), "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "scripts/install-deps", fs::perms::owner_all);
    fs::permissions(root / "scripts/build", fs::perms::owner_all);
    fs::create_symlink(marrick_sim_path(), root / "build/marrick-sim");

    PtyProcess demo((root / "scripts/demo").string(), {"--caller", "New Caller"}, kUtf8);
    ASSERT_TRUE(demo.wait_for("Enter Option: ")) << demo.screen() << demo.err();
    const ShownScreen shown = shown_screen(demo.screen());
    ASSERT_EQ(shown.error, "");
    const std::string status = "Paywick demo: caller New Caller, node 1. X and Enter leave.";
    EXPECT_EQ(shown.rows[23], status + std::string(80 - status.size(), ' '));
    demo.type("X\r");
    EXPECT_EQ(demo.wait_exit(), 0) << demo.err();
    EXPECT_NE(s.read("tree/build/demo-node/users.dat").find("New Caller"), std::string::npos);
}

}  // namespace
}  // namespace session
