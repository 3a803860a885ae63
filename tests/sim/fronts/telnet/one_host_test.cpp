// What the options give the host reaches telnet callers as it reaches the console's and a
// script's: the door's drives and the injected faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/session/fixtures.h"
#include "scratch_dir.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;

TEST(TelnetOneHost, ADriveOfTheOptionsHoldsTheCodeListForATelnetCaller) {
    testsupport::ScratchDir node;
    testsupport::ScratchDir lists;
    node.write("tollex.cfg", "Test BBS\nNobody\n1\n" + session::entry_lines("Gold tier", 40, 30, 500,
                                                                            "D:\\LISTS\\CODES.LST"));
    ASSERT_EQ(mkdir(lists.path("lists").c_str(), 0700), 0);
    lists.write("lists/codes.lst", "1\r\nDRV-12-345\r\n");
    add_account(node, "Jo Caller", "secret99");
    Host host(node, {"--drive", "D=" + lists.dir(), "--strict"});
    {
        Caller jo(host.port());
        jo.log_in("Jo Caller", "secret99");
        jo.wait_for("Enter Option: ");
        jo.send("R\r\n");
        jo.wait_for("Enter your code or 'quit': ");
        jo.send("DRV-12-345\r\n");
        EXPECT_NE(jo.wait_for("Enter Option: ").find("Updated your account:"), std::string::npos) << jo.text();
        jo.send("X\r\n");
        jo.wait_for("Goodbye from Marrick BBS.\r\n");
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_EQ(node.read("tollex.dup"), "DRV-12-345\r\n");
}

// A fault the host injects per door: carrier is gone before the door's first output, so the
// door's own carrier check ends it as for a line that dropped.
TEST(TelnetOneHost, AnInjectedFaultReachesATelnetCallersDoor) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Jo Caller", "secret99");
    Host host(node, {"--carrier-drop-at", "1"});
    {
        Caller jo(host.port());
        jo.log_in("Jo Caller", "secret99");
        jo.wait_for("Goodbye from Marrick BBS.\r\n");
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_NE(node.read("activity.log").find("node 1: door ended with exit code 1\n"), std::string::npos)
        << node.read("activity.log");
}

}  // namespace
