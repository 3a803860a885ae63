// The real telnet client on a terminal: a caller whose terminal type says UTF-8 sees the door in
// the PC's colours, whatever the terminal's own, and has its own back when the call ends; a BBS
// terminal program keeps the PC's colours itself and gets the door's bytes as they are.
#include <gtest/gtest.h>

#include <string>

#include "pty_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using testsupport::PtyProcess;
using testsupport::ShownScreen;

TEST(TelnetTerminal, AUtf8CallerSeesThePcsColoursAndGetsItsOwnBack) {
    struct Case {
        const char* terminal;  // TERM, which the client sends as its terminal type
        char background;       // of each cell the door drew
    };
    for (const Case c : {Case{"xterm", 'k'}, Case{"ansi", '.'}}) {
        testsupport::ScratchDir node;
        set_up_node(node);
        node.write("tollex.txt", "What the service is.\r\n");
        add_account(node, "Jo Caller", "secret99");
        Host host(node, {});
        PtyProcess telnet("/usr/bin/telnet", {"--", "127.0.0.1", "-" + std::to_string(host.port())},
                          {std::string("TERM=") + c.terminal});
        ASSERT_TRUE(telnet.wait_for("User name: ")) << telnet.screen();
        telnet.type("Jo Caller\r");
        ASSERT_TRUE(telnet.wait_for("Password: ")) << telnet.screen();
        telnet.type("secret99\r");
        ASSERT_TRUE(telnet.wait_for("Enter Option: ")) << telnet.screen();
        telnet.type("I\r");
        ASSERT_TRUE(telnet.wait_for("'quit' to stop> ")) << telnet.screen();
        const ShownScreen page = testsupport::shown_screen(telnet.screen());
        ASSERT_EQ(page.error, "");
        bool found = false;
        for (size_t y = 0; y < page.rows.size(); ++y) {
            const size_t at = page.rows[y].find("What the service is.");
            if (at == std::string::npos) continue;
            found = true;
            EXPECT_EQ(page.background[y].substr(at, 20), std::string(20, c.background)) << c.terminal;
            EXPECT_EQ(page.foreground[y].substr(at, 20), std::string(20, 'w')) << c.terminal;
        }
        EXPECT_TRUE(found) << telnet.screen();
        if (c.background == 'k') {
            EXPECT_NE(page.erase_backgrounds, "") << c.terminal;
            EXPECT_EQ(page.erase_backgrounds.find_first_not_of('k'), std::string::npos) << c.terminal;
        } else {
            EXPECT_EQ(telnet.screen().find("37;40"), std::string::npos) << c.terminal;
        }
        telnet.type("\r");
        ASSERT_TRUE(telnet.wait_for("Enter Option: ", 20, telnet.screen().size())) << telnet.screen();
        telnet.type("X\r");
        // The client ends when the host closes the connection.
        EXPECT_EQ(telnet.wait_exit(), 0) << telnet.screen() << telnet.err();
        ASSERT_NE(telnet.screen().find("Goodbye from Marrick BBS."), std::string::npos) << telnet.screen();
        host.stop();
        // A BBS terminal program gets the door's last attributes as they came.
        if (c.background != 'k') continue;
        const ShownScreen after = testsupport::shown_screen(telnet.screen());
        EXPECT_EQ(std::string() + after.cursor_foreground + after.cursor_background, "..") << c.terminal;
        for (size_t y = 0; y < after.rows.size(); ++y) {
            const size_t at = after.rows[y].find("Goodbye from Marrick BBS.");
            if (at != std::string::npos) {
                EXPECT_EQ(after.background[y].substr(at, 7), ".......") << c.terminal;
            }
        }
    }
}

}  // namespace
