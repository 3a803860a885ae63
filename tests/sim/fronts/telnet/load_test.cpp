// Many telnet callers at once on one host: every node busy, every door its own, none stalled.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using testsupport::count;

constexpr int kCallers = 32;

// A node with kCallers accounts, all of one password.
struct Crowd : testsupport::ScratchDir {
    Crowd() {
        set_up_node(*this);
        add_callers(*this, kCallers, "password1");
    }
};

// Every caller's `call` (its index) at once, each in a thread of its own; back when all are done.
void all_at_once(const std::function<void(int)>& call) {
    std::vector<std::thread> calls;
    for (int i = 0; i < kCallers; ++i) calls.emplace_back(call, i);
    for (std::thread& t : calls) t.join();
}

TEST(TelnetLoad, ThirtyTwoCallersAtOnce) {
    Crowd node;
    Host host(node, {"--nodes", std::to_string(kCallers)});
    all_at_once([&host](int i) {
        Caller c(host.port());
        c.log_in(caller_name(i), "password1");
        c.wait_for("Welcome, " + caller_name(i) + ".\r\n", 60s);
        c.wait_for(kMenuPrompt, 60s);
        c.send("X\r\n");
        c.wait_for(kGoodbye, 60s);
        EXPECT_TRUE(c.wait_closed(60s));
    });
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, ": door ended with exit code 0\n"), static_cast<size_t>(kCallers)) << log;
    EXPECT_EQ(count(log, ": telnet: connection closed\n"), static_cast<size_t>(kCallers));
    // Every caller was seated on one of the nodes (a node is taken at the login, so one a caller
    // left may be taken again by a later login).
    size_t seated = 0;
    for (int n = 1; n <= kCallers; ++n) seated += count(log, "node " + std::to_string(n) + ": telnet: login ");
    EXPECT_EQ(seated, static_cast<size_t>(kCallers)) << log;
}

// A caller who has seen the goodbye and the close may call straight back: the node it left is
// free by then, even with every other node busy.
TEST(TelnetLoad, ACallerWhoCallsStraightBackIsNeverToldTheHostIsFull) {
    constexpr int kCalls = 4;
    Crowd node;
    Host host(node, {"--nodes", std::to_string(kCallers)});
    all_at_once([&host](int i) {
        for (int call = 0; call < kCalls; ++call) {
            Caller c(host.port());
            c.log_in(caller_name(i), "password1");
            if (c.read_until(kMenuPrompt, 60s).empty()) {
                ADD_FAILURE() << caller_name(i) << ", call " << call << ": " << c.text();
                return;
            }
            c.send("X\r\n");
            c.wait_for(kGoodbye, 60s);
            EXPECT_TRUE(c.wait_closed(60s));
        }
    });
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "refused: all nodes are busy"), 0u);
    EXPECT_EQ(count(log, ": door ended with exit code 0\n"), static_cast<size_t>(kCallers * kCalls));
}

}  // namespace
