// The whole call as a person makes it, a redemption in it: the real telnet client on a terminal,
// driven by expect.
#include <gtest/gtest.h>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

TEST(TelnetClient, WholeCallWithTheRealTelnetClient) {
    testsupport::ScratchDir node;
    telnettest::set_up_node(node);
    telnettest::Host host(node, {});
    const testsupport::ProcessResult r = testsupport::run_process(
        "/usr/bin/expect",
        {std::string(FRONT_TEST_DIR) + "/telnet/whole_call.exp", testsupport::marrick_sim_path(), node.dir(),
         std::to_string(host.port())},
        "", 90);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("whole call done"), std::string::npos) << r.out;
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("node 1: telnet: login Terry Tester\n"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: Entered correct tollex code\n"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: door ended with exit code 0\n"), std::string::npos) << log;
    EXPECT_EQ(node.read("tollex.dup"), "ABC-12-345\r\n");
}

}  // namespace
