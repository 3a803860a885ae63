// A caller's screen on the event loop: held while the loop is busy, sent whole before it sleeps.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "sim/base/event_loop.h"
#include "sim/terminal/output_sink.h"

using namespace std::chrono_literals;

namespace {

// A caller's screen on a socket is held while the loop is busy (rounds that do not wait) and goes
// out whole before the loop sleeps; a screenful and more goes at once; and what the socket has no
// room for is sent when poll says it has.
TEST(EventLoopAlone, AHeldScreenGoesOutBeforeTheLoopSleepsOrWhenItIsLarge) {
    sim::ManualTime time;
    sim::EventLoop loop(time);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto waiting = [&pair] {
        int count = 0;
        ioctl(pair[1], FIONREAD, &count);
        return static_cast<size_t>(count);
    };
    const auto take = [&pair](size_t most) {
        std::string got(most, '\0');
        const ssize_t n = recv(pair[1], got.data(), most, MSG_DONTWAIT);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    };
    sim::OutputSink sink(pair[0]);
    sink.hold_while_busy();
    {
        sim::OutputWatch watch(loop, sink);
        sink.write("line one\r\n");
        sink.write("line two\r\n");
        ASSERT_TRUE(loop.step(0us));  // busy: a round that does not wait
        EXPECT_EQ(waiting(), 0u);
        EXPECT_TRUE(sink.held());
        ASSERT_TRUE(loop.step(1us));  // about to sleep
        EXPECT_EQ(take(1024), "line one\r\nline two\r\n");

        sink.write(std::string(20 * 1024, 'x'));  // over a screenful: no hold
        EXPECT_EQ(waiting(), 20u * 1024);
        take(20 * 1024);

        // A reader that takes nothing: the socket fills, and the rest waits for room.
        const int small = 4096;
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const std::string big(1 << 20, 'y');
        sink.write(big);
        EXPECT_GT(sink.backlog(), 0u);
        size_t got = 0;
        for (int round = 0; round < 100000 && got < big.size(); ++round) {
            got += take(1 << 16).size();
            ASSERT_TRUE(loop.step(0us));
        }
        EXPECT_EQ(got, big.size());
        sink.write("last words");
    }
    // The watch let go of the screen: nothing it held was left behind.
    EXPECT_EQ(take(64), "last words");
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
