// The host's one event loop, by itself: descriptors, timers and the hooks around poll.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/base/event_loop.h"

using namespace std::chrono_literals;

namespace {

// The loop alone: what is registered is served, what was removed or masked is not, a timer runs
// once, and the hooks come before and after poll.
TEST(EventLoopAlone, ServesWhatIsRegisteredAndNothingElse) {
    sim::ManualTime time;
    sim::EventLoop loop(time);
    int pipes[3][2];
    for (auto& p : pipes) ASSERT_EQ(pipe(p), 0);
    for (auto& p : pipes) ASSERT_EQ(write(p[1], "x", 1), 1);  // every read end is ready
    std::vector<std::string> seen;
    sim::EventLoop::Id second = 0;
    loop.add_descriptor(pipes[0][0], POLLIN, [&](short) {
        seen.push_back("first");
        loop.remove_descriptor(second);  // ready too, but gone before its turn
    });
    second = loop.add_descriptor(pipes[1][0], POLLIN, [&](short) { seen.push_back("second"); });
    const sim::EventLoop::Id masked = loop.add_descriptor(pipes[2][0], 0, [&](short) { seen.push_back("third"); });
    const sim::EventLoop::Id timer = loop.add_timer([&] { seen.push_back("timer"); });
    loop.set_timer(timer, time.now() + 5s);
    loop.before_poll([&] { seen.push_back("before"); });
    loop.after_poll([&] { seen.push_back("after"); });

    ASSERT_TRUE(loop.step(0us));
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "first", "after"}));
    seen.clear();
    time.advance(5s);
    loop.set_mask(masked, POLLIN);
    ASSERT_TRUE(loop.step(0us));
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "first", "third", "timer", "after"}));
    seen.clear();
    time.advance(5s);
    ASSERT_TRUE(loop.step(0us));  // the timer is unset once it has run
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "first", "third", "after"}));
    EXPECT_EQ(loop.descriptor_count(), 2u);
    for (auto& p : pipes) {
        close(p[0]);
        close(p[1]);
    }
}

// A timer is what poll waits for: with nothing ready, the round ends when the soonest is due.
TEST(EventLoopAlone, PollWaitsNoLongerThanTheSoonestTimer) {
    const sim::SteadyTime time;
    sim::EventLoop loop(time);
    bool due = false;
    const sim::EventLoop::Id timer = loop.add_timer([&] { due = true; });
    loop.set_timer(timer, time.now() + 20ms);
    const auto began = sim::RealClock::now();
    while (!due) ASSERT_TRUE(loop.step());
    EXPECT_GE(sim::RealClock::now() - began, 20ms);
}

}  // namespace
