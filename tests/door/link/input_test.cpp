/*
 * Runs the door's line reads and its version request against a simulated host, checking what they
 * take off the input queue, what they return and how long they wait. A test queues its frames or
 * sets its hooks first, because a read runs to its end inside one call. The queue is taken in
 * order, so a frame ahead of the awaited one is consumed on the way. Waits are measured on the
 * machine's own clock, which yields move on.
 */
#include <string>

#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/terminal.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

class Input : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        attach();
    }
    char line[64] = {};
};

TEST_F(Input, LineLongerThanTheLimitIsCutAndTheRestIsLost) {
    machine.receive_call_again_answers = 2;
    machine.type_line("abcdefgh");
    machine.type_line("next");
    // The limit counts characters without the zero: five fill line[0] to line[4] and the zero goes
    // to line[5]. The lost "fgh" must not turn up in the next read.
    EXPECT_EQ(host::door_read_line(line, 5), 5);
    EXPECT_STREQ(line, "abcde");
    EXPECT_EQ(host::door_read_line(line, 5), 4);
    EXPECT_STREQ(line, "next");
}

// A frame without its zero, shorter than the line before it: its text ends where the frame
// ends, with nothing of the earlier line after it, in both reads.
TEST_F(Input, AShortFrameWithoutItsZeroIsNotEkedOutByAnEarlierLine) {
    const auto short_frame = [&] {
        fake::Frame f = fake::Machine::message(contract::kFrameText, "Z", machine.node);
        f.pop_back();  // no zero
        machine.push(machine.input_queue, f);
    };
    machine.type_line("a long first line");
    short_frame();
    // With the first line left in the buffer, the second read would give "Z long first line", 17
    // characters instead of 1.
    EXPECT_EQ(host::door_read_line(line, 40), 17);
    EXPECT_EQ(host::door_read_line(line, 40), 1);
    EXPECT_STREQ(line, "Z");

    machine.type_line("another long line");
    short_frame();
    EXPECT_EQ(host::door_read_line_timed(line, 40, 5), 17);
    EXPECT_EQ(host::door_read_line_timed(line, 40, 5), 1);
    EXPECT_STREQ(line, "Z");
}

TEST_F(Input, OtherFramesAreDroppedAndTerminateEndsWithZero) {
    machine.push(machine.input_queue, fake::Machine::message(contract::kFrameTextReply, "late", machine.node));
    machine.terminate(machine.input_queue);
    machine.type_line("never read");
    EXPECT_EQ(exit_code([&] { host::door_read_line(line, 40); }), 0);
    EXPECT_TRUE(machine.sent.empty());
    // Three frames went in; the late reply and the terminate came out, and the line behind them
    // stays.
    EXPECT_EQ(machine.queues[machine.input_queue].size(), 1u);
}

TEST_F(Input, TimedReadWithZeroSecondsDoesNotLookAtTheQueue) {
    machine.type_line("waiting");
    EXPECT_EQ(host::door_read_line_timed(line, 40, 0), -1);
    EXPECT_EQ(machine.kernel_calls[contract::kQueueWaiting], 0);
    EXPECT_EQ(machine.queues[machine.input_queue].size(), 1u);
}

TEST_F(Input, TimedReadTakesALineOrGivesUpAtTheDeadline) {
    machine.ms_per_yield = 250;
    machine.type_line("in time");
    EXPECT_EQ(host::door_read_line_timed(line, 4, 3), 4);
    EXPECT_STREQ(line, "in t");

    // The queue is empty now. Limits run in whole seconds: a start at 10.75 s puts the deadline at
    // 13, reached after 2.25 s, hence the lower bound of 2000 ms.
    const int64_t start = machine.clock_ms;
    EXPECT_EQ(host::door_read_line_timed(line, 40, 3), -1);
    const int64_t waited = machine.clock_ms - start;
    EXPECT_GE(waited, 2000);
    EXPECT_LE(waited, 3000);
}

// The limit is unsigned: 32 768 seconds and more wait as long as they say.
TEST_F(Input, TimedReadTakesLimitsBeyondThirtyTwoThousandSeconds) {
    // A yield is worth 1000 seconds, so yield 30 falls before the deadline. As a signed 16-bit
    // number 40000 would be -25536, and the wait would end at once.
    machine.ms_per_yield = 1000 * 1000;
    machine.on_yield = [&] {
        if (machine.yields == 30) machine.type_line("late but in time");
    };
    EXPECT_EQ(host::door_read_line_timed(line, 40, 40000), 16);
    EXPECT_STREQ(line, "late but in time");

    machine.on_yield = nullptr;
    const int64_t start = machine.clock_seconds();
    EXPECT_EQ(host::door_read_line_timed(line, 40, 65535), -1);
    const int64_t waited = machine.clock_seconds() - start;
    // Whole-second rounding may take one second off; the last yield may overshoot the deadline by
    // its 1000 seconds.
    EXPECT_GE(waited, 65534);
    EXPECT_LE(waited, 65535 + 1000);
}

class VersionRequest : public Input {};

TEST_F(VersionRequest, NoReplyGivesAnEmptyTextAfterFiveToSixSeconds) {
    machine.version_reply.reset();
    machine.ms_per_yield = 100;
    const int64_t start = machine.clock_ms;
    // Filled beforehand, so the empty text proves that the call writes the zero even without a
    // reply.
    char version[10] = "junk";
    EXPECT_EQ(host::door_host_version(version), 0);
    EXPECT_STREQ(version, "");
    const int64_t waited = machine.clock_ms - start;
    EXPECT_GE(waited, 5000);
    EXPECT_LE(waited, 6000);
    ASSERT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(machine.sent[0].queue, machine.request_queue);
    EXPECT_EQ(machine.sent[0].bytes.size(), 2u);
    EXPECT_EQ(machine.sent[0].type(), contract::kFrameVersionRequest);
}

TEST_F(VersionRequest, ReplyKeepsNineCharactersAndATypedLineMeanwhileIsDropped) {
    machine.version_reply.reset();
    // Returning true means the hook has dealt with the frame; false leaves it to the machine. The
    // typed line goes in ahead of the reply, so the wait must take it off first.
    machine.on_send = [&](const fake::SentFrame& f) {
        if (f.type() != contract::kFrameVersionRequest) return false;
        machine.type_line("typed too early");
        machine.push(machine.input_queue,
                     fake::Machine::message(contract::kFrameVersionReply, "7.05-beta123", machine.node));
        return true;
    };
    char version[10] = {};
    EXPECT_EQ(host::door_host_version(version), 9);
    EXPECT_STREQ(version, "7.05-beta");
    EXPECT_TRUE(machine.queues[machine.input_queue].empty());
}

TEST_F(VersionRequest, TerminateWhileWaitingEndsWithZero) {
    machine.version_reply.reset();
    machine.terminate(machine.input_queue);
    char version[10] = {};
    EXPECT_EQ(exit_code([&] { host::door_host_version(version); }), 0);
}

}  // namespace
}  // namespace host_test
