// The console caller as a sysop meets it: marrick-sim on a terminal of its own (a pseudo-
// terminal), keys typed, and the terminal looked at while the door runs and after it has gone.
#include <gtest/gtest.h>

#include <signal.h>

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
        std::vector<std::string> more;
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
        EXPECT_TRUE(ends_with(sent(sim), "\r\n" + kAttributesReset)) << c.what << ": " << sim.screen();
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
    shell.type(marrick_sim_path() + " --dir " + s.dir() + " -- " + link_door() + " attach 'print:Your name: ' read exit:0\r");
    // The door's prompt, not the command line's echo of it.
    ASSERT_TRUE(shell.wait_for("\rYour name: ")) << shell.screen();
    shell.type("ab");
    ASSERT_TRUE(shell.wait_for("Your name: ab")) << shell.screen();
    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
    const size_t stopped = shell.screen().find("Stopped");
    EXPECT_NE(shell.screen().rfind(kAttributesReset, stopped), std::string::npos) << "the shell gets a plain terminal";
    shell.type("fg\r");
    // The line being typed is drawn again, and typing goes on in the console's mode: one echo.
    ASSERT_TRUE(shell.wait_for("\nYour name: ab", 20, stopped)) << shell.screen();
    shell.type("c\r");
    ASSERT_TRUE(shell.wait_for("got=abc", 20, stopped)) << shell.screen();
    EXPECT_NE(shell.screen().find("Your name: abc\r", stopped), std::string::npos) << shell.screen();
}

TEST(Console, StatusLineComesAfterTheFirstScreen) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    PtyProcess sim(marrick_sim_path(), console_args(s, {"--status-line", "Demo: X leaves"}), kUtf8);
    ASSERT_TRUE(sim.wait_for("Demo: X leaves")) << sim.screen() << sim.err();
    const std::string& screen = sim.screen();
    EXPECT_LT(screen.find("Enter Option: "), screen.find("\x1b" "7\x1b[24;1H\x1b[0;7mDemo: X leaves\x1b[0m\x1b[K\x1b" "8"));
    sim.type("X\r");
    EXPECT_EQ(sim.wait_exit(), 0);
}

}  // namespace
}  // namespace session
