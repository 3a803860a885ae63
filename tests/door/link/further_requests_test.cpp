#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "door/link/further_requests.h"
#include "wire/host_contract.h"
#include "door/platform/raise.h"
#include "door/link/host_link.h"
#include "door/link/terminal.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

using contract::load_u16;
using host::LongNoticeRow;
using host::NoticeRow;
using host::WordRequest;

class FurtherRequests : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        attach();
        // Whatever a frame does not name must not leak from the frame before it.
        std::memset(host::link.frame_buffer, 0xEE, sizeof host::link.frame_buffer);
    }

    // A reply frame of the given type carrying `word` at +2, as long as the host sends it.
    static fake::Frame word_reply(uint16_t type, uint16_t word) {
        fake::Frame f(8, 0);
        contract::store_u16(f.data(), type);
        contract::store_u16(f.data() + 2, word);
        return f;
    }
    static char* frame_text_of_buffer() {
        return reinterpret_cast<char*>(host::link.frame_buffer + contract::message::kText);
    }
    void reply(uint16_t type, uint16_t word) { machine.push(machine.input_queue, word_reply(type, word)); }
    void line_of_node(const std::string& text, uint16_t node) {
        machine.push(machine.input_queue, fake::Machine::message(contract::kFrameText, text, node));
    }
};

TEST_F(FurtherRequests, EveryNoticeRowSendsItsFourBytesToItsQueue) {
    struct Case {
        NoticeRow row;
        uint16_t type;
        bool carries_node;
        bool to_requests;
    };
    const Case cases[] = {
        {NoticeRow::kNotice5, 5, false, false},
        {NoticeRow::kNotice7, 7, false, false},
        {NoticeRow::kNotice8, 8, false, false},
        {NoticeRow::kNotice13, 13, false, false},
        {NoticeRow::kNotice14, 14, false, false},
        {NoticeRow::kNotice19, 19, false, false},
        {NoticeRow::kNotice20, 20, false, false},
        {NoticeRow::kNodeNotice22, 22, true, false},
        {NoticeRow::kNodeNotice22ToRequests, 22, true, true},
        {NoticeRow::kNodeNotice23, 23, true, false},
        {NoticeRow::kNodeNotice24, 24, true, false},
    };
    for (const Case& c : cases) {
        machine.sent.clear();
        EXPECT_EQ(host::door_notice(c.row, 0xBEEF), 1) << c.type;
        ASSERT_EQ(machine.sent.size(), 1u) << c.type;
        const fake::SentFrame& f = machine.sent[0];
        EXPECT_EQ(f.queue, c.to_requests ? machine.request_queue : contract::kQueueHost) << c.type;
        ASSERT_EQ(f.bytes.size(), 4u) << c.type;
        EXPECT_EQ(f.type(), c.type);
        EXPECT_EQ(load_u16(f.bytes.data() + 2), c.carries_node ? machine.node : 0xBEEF) << c.type;
    }
}

TEST_F(FurtherRequests, LongNoticesAreEighteenBytesWithNothingAfterTheirWords) {
    struct Case {
        LongNoticeRow row;
        uint16_t first, second;
        uint16_t type, word, value;
    };
    const uint16_t node = 3;
    const Case cases[] = {
        {LongNoticeRow::kPair29, 0x1234, 0x5678, 29, 0x1234, 0x5678},
        {LongNoticeRow::kNodeValue31, 0x0A0B, 0, 31, node, 0x0A0B},
        {LongNoticeRow::kNodeValue32, 0xFFFF, 0, 32, node, 0xFFFF},
        {LongNoticeRow::kNodeFlag, 2, 0, 35, node, 0},
        {LongNoticeRow::kNodeFlag, 0, 0, 36, node, 0},
    };
    for (const Case& c : cases) {
        machine.sent.clear();
        EXPECT_EQ(host::door_long_notice(c.row, c.first, c.second), 1);
        ASSERT_EQ(machine.sent.size(), 1u);
        const fake::SentFrame& f = machine.sent[0];
        EXPECT_EQ(f.queue, contract::kQueueHost);
        ASSERT_EQ(f.bytes.size(), 18u);
        EXPECT_EQ(f.type(), c.type);
        EXPECT_EQ(load_u16(f.bytes.data() + 2), c.word) << c.type;
        EXPECT_EQ(load_u16(f.bytes.data() + 4), c.value) << c.type;
        EXPECT_EQ(std::vector<uint8_t>(f.bytes.begin() + 6, f.bytes.end()), std::vector<uint8_t>(12, 0)) << c.type;
    }
}

TEST_F(FurtherRequests, CompletionFrameLayoutAndItsWaitForTheWord) {
    namespace cf = contract::completion_frame;
    int yields_left = 4;
    fake::Frame frame;
    machine.on_send = [&](const fake::SentFrame& f) {
        frame = f.bytes;
        EXPECT_EQ(load_u16(fake::door_bytes(contract::load_far(f.bytes.data() + cf::kCompletion), 2)), 0);
        return true;
    };
    machine.on_yield = [&] {
        if (--yields_left == 0) {
            contract::store_u16(fake::door_bytes(contract::load_far(frame.data() + cf::kCompletion), 2), 7);
        }
    };
    host::door_completion_request(0x1111, 0x2222, wire::FarAddress{0x3344, 0x5566});
    EXPECT_EQ(machine.yields, 4);
    ASSERT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(machine.sent[0].queue, contract::kQueueHost);
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_EQ(load_u16(frame.data() + 0), 30);
    EXPECT_EQ(load_u16(frame.data() + 2), 0);  // carries nothing
    EXPECT_EQ(load_u16(frame.data() + 4), 0x2222);
    EXPECT_EQ(load_u16(frame.data() + 6), 0x1111);
    EXPECT_EQ(load_u16(frame.data() + 8), machine.task_number);
    EXPECT_EQ(load_u16(frame.data() + 10), 0x3344);
    EXPECT_EQ(load_u16(frame.data() + 12), 0x5566);
    EXPECT_GE(load_u16(frame.data() + 16), wire::kDoorSegmentFirst);
}

TEST_F(FurtherRequests, WordRequestsAskTheRequestQueueAndDropAllButTheirReply) {
    struct Case {
        WordRequest row;
        uint16_t request, reply;
        uint16_t receive_size;
    };
    const Case cases[] = {{WordRequest::kRequest12, 12, 6, 6}, {WordRequest::kRequest9, 9, 5, 1204}};
    std::vector<uint16_t> receive_sizes;
    machine.on_interrupt = [&](uint8_t vector, wire::Registers& r) {
        if (vector == wire::kVectorKernel && wire::high_byte(r.ax) == contract::kReceive) {
            receive_sizes.push_back(r.cx);
        }
        return false;
    };
    for (const Case& c : cases) {
        machine.sent.clear();
        receive_sizes.clear();
        machine.type_line("q");
        reply(c.reply == 6 ? 5 : 6, 1);  // the other request's reply
        reply(c.reply, 0xFFFE);
        EXPECT_EQ(host::door_word_request(c.row), -2);
        ASSERT_EQ(machine.sent.size(), 1u);
        EXPECT_EQ(machine.sent[0].queue, machine.request_queue);
        EXPECT_EQ(machine.sent[0].bytes.size(), 2u);
        EXPECT_EQ(machine.sent[0].type(), c.request);
        EXPECT_EQ(receive_sizes, std::vector<uint16_t>(3, c.receive_size)) << c.request;
    }
    machine.terminate(machine.input_queue);
    EXPECT_EQ(exit_code([] { host::door_word_request(WordRequest::kRequest12); }), 0);
}

TEST_F(FurtherRequests, QuittableRequestEndsOnQBeforeTheReplyOrOnALineQAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // lines of the caller's node before the reply
        std::vector<std::string> after;
        int16_t result;
    };
    const Case cases[] = {
        {"no lines", {}, {}, 321},
        {"q first", {"q"}, {}, -1},
        {"Quit first", {"Quit"}, {}, -1},
        {"other line first", {"x"}, {}, 321},
        {"q after", {}, {"Q"}, -1},
        {"other line after", {}, {"x"}, 321},
        {"qq after", {}, {"qq"}, 321},
        {"q after is cut to two", {}, {"q "}, 321},
    };
    for (const Case& c : cases) {
        machine.queues.clear();
        for (const std::string& line : c.before) machine.type_line(line);
        reply(6, 321);
        for (const std::string& line : c.after) machine.type_line(line);
        EXPECT_EQ(host::door_word_request_quittable(), c.result) << c.name;
    }
    // A q on a line whose word is 0 does not quit.
    machine.queues.clear();
    line_of_node("q", 0);
    reply(6, 55);
    EXPECT_EQ(host::door_word_request_quittable(), 55);
    // A type-1 frame too short to carry a text byte after a line that began with q: the q it
    // would find is the old line's, and does not quit.
    machine.queues.clear();
    frame_text_of_buffer()[0] = 'q';
    fake::Frame short_frame(4, 0);
    contract::store_u16(short_frame.data(), contract::kFrameText);
    contract::store_u16(short_frame.data() + 2, machine.node);
    machine.push(machine.input_queue, short_frame);
    reply(6, 66);
    EXPECT_EQ(host::door_word_request_quittable(), 66);
}

TEST_F(FurtherRequests, WaitWordAsksAgainUntilSixteenThreeEightyFour) {
    std::deque<uint16_t> words = {0, 16383, static_cast<uint16_t>(-5), 16384, 20000};
    machine.on_send = [&](const fake::SentFrame& f) {
        EXPECT_EQ(f.type(), 12);
        reply(6, words.front());
        words.pop_front();
        return true;
    };
    EXPECT_EQ(host::door_wait_word(), 16384);
    EXPECT_EQ(machine.sent.size(), 4u);
    EXPECT_EQ(machine.yields, 3);
}

TEST_F(FurtherRequests, WriteQueueSendsATextFrameEvenWithoutCarrier) {
    machine.carrier = false;
    EXPECT_EQ(host::door_write_queue("hello", 40), 5);
    ASSERT_EQ(machine.sent.size(), 1u);
    const fake::SentFrame& f = machine.sent[0];
    EXPECT_EQ(f.queue, 40);
    EXPECT_EQ(f.bytes, fake::Machine::message(contract::kFrameText, "hello", machine.node));
    EXPECT_EQ(machine.queues[40].size(), 1u);
}

// A kernel that starts programs: service 15 or 22 answers `accepts`, service 19 answers 0
// `unknown_polls` times and then `task`. Captured output is served from `output`, at most
// `piece` bytes a call.
class ProgramStart : public FurtherRequests {
protected:
    uint16_t accepts = 1;
    int unknown_polls = 0;
    int16_t task = 9;
    std::string output;
    size_t piece = 700;
    std::vector<uint16_t> read_sizes;
    std::string command_seen;
    wire::Registers start_regs;
    bool locked_at_start = false;

    void SetUp() override {
        FurtherRequests::SetUp();
        set_task_ended(false);
        machine.on_interrupt = [this](uint8_t vector, wire::Registers& r) {
            if (vector != wire::kVectorKernel) return false;
            switch (wire::high_byte(r.ax)) {
                case contract::kStartProgram:
                case contract::kStartCaptured:
                    start_regs = r;
                    command_seen = fake::door_text(wire::FarAddress{r.bx, r.es});
                    locked_at_start = machine.locked;
                    r.ax = accepts;
                    return true;
                case contract::kStartedTask:
                    r.ax = unknown_polls-- > 0 ? 0 : static_cast<uint16_t>(task);
                    return true;
                case contract::kCapturedWaiting:
                    r.ax = static_cast<uint16_t>(output.size());
                    return true;
                case contract::kReadCaptured: {
                    read_sizes.push_back(r.cx);
                    const size_t n = std::min({output.size(), piece, size_t{r.cx}});
                    std::memcpy(fake::door_bytes(wire::FarAddress{r.dx, r.ds}, n), output.data(), n);
                    output.erase(0, n);
                    r.ax = static_cast<uint16_t>(n);
                    return true;
                }
                default:
                    return false;
            }
        };
    }

    void set_task_ended(bool ended) {
        contract::store_u16(machine.task_entry(static_cast<uint16_t>(task)) + contract::kTaskEndedWord,
                            ended ? 0xFFFF : 0);
    }
    void end_task_after_yields(long yields) {
        machine.on_yield = [this, yields] {
            if (machine.yields == yields) set_task_ended(true);
        };
    }
    std::string activity() const {
        return reinterpret_cast<const char*>(machine.port_entry(machine.node) + contract::kPortActivity);
    }
    fake::Frame queue_one() { return machine.queues[contract::kQueueGoAhead].empty() ? fake::Frame{} : machine.queues[contract::kQueueGoAhead].front(); }
};

TEST_F(ProgramStart, ProgramNameIsTheCommandUpToItsBlankAndAtMostNine) {
    const std::pair<const char*, const char*> cases[] = {
        {"GAMES ARG", "GAMES"}, {"GAMES\tARG", "GAMES"}, {"ABCDEFGHIJKL", "ABCDEFGHI"}, {"SHORT", "SHORT"}};
    for (const auto& [command, name] : cases) {
        machine.log_lines.clear();
        machine.queues.clear();
        EXPECT_EQ(host::door_start_program(command, 0x0102), 9);
        ASSERT_EQ(machine.log_lines.size(), 1u);
        EXPECT_EQ(machine.log_lines[0], std::string("Starting door : ") + name);
        EXPECT_EQ(command_seen, command);
    }
    EXPECT_EQ(start_regs.cx, 0x0102);
    EXPECT_EQ(start_regs.dx, 1);
}

TEST_F(ProgramStart, AcceptedStartLeavesTheGoAheadOnQueueOneForTheNewTask) {
    unknown_polls = 3;
    // A go-ahead of another starting door is still waiting: the door lets it go first.
    machine.push(contract::kQueueGoAhead, fake::Frame{7, 0});
    machine.on_yield = [&] {
        if (machine.yields == 2) machine.queues[contract::kQueueGoAhead].clear();
    };
    EXPECT_EQ(host::door_start_program("GAMES ARG", 0), 9);
    EXPECT_TRUE(locked_at_start);
    EXPECT_FALSE(machine.locked);
    EXPECT_EQ(machine.lock_count, 1);
    EXPECT_EQ(machine.yields, 2 + 3);
    EXPECT_EQ(queue_one(), machine.node_data());
    const std::vector<fake::SentFrame> go_aheads = machine.sent_of_type(contract::kFrameNodeData);
    ASSERT_EQ(go_aheads.size(), 1u);
    EXPECT_EQ(go_aheads[0].queue, contract::kQueueGoAhead);
}

TEST_F(ProgramStart, RefusedStartTakesItsGoAheadBackAndStillLogs) {
    struct Case {
        uint16_t accepts;
        int16_t task;
        int16_t result;
    };
    for (const Case c : {Case{0, 9, -1}, Case{2, 9, -1}, Case{1, -3, -3}}) {
        accepts = c.accepts;
        task = c.task;
        machine.queues.clear();
        machine.log_lines.clear();
        EXPECT_EQ(host::door_start_program("NOSUCH ARG", 0), c.result);
        EXPECT_TRUE(machine.queues[contract::kQueueGoAhead].empty());
        EXPECT_EQ(machine.log_lines, std::vector<std::string>{"Starting door : NOSUCH"});
        EXPECT_FALSE(machine.locked);
    }
    task = 9;
    accepts = 0;
    EXPECT_EQ(host::door_run_program("NOSUCH", 0), -1);
    EXPECT_EQ(host::door_run_captured("NOSUCH", 0), -1);
}

TEST_F(ProgramStart, RunProgramShowsItsNameWhileItRunsAndPutsTheOldOneBack) {
    std::strcpy(reinterpret_cast<char*>(machine.port_entry(machine.node) + contract::kPortActivity), "PAYWICK");
    std::vector<std::string> seen;
    machine.on_yield = [&] {
        seen.push_back(activity());
        if (machine.yields == 3) set_task_ended(true);
    };
    EXPECT_EQ(host::door_run_program("ABCDEFGHIJKL -x", 0), 9);
    EXPECT_EQ(seen, std::vector<std::string>(3, "ABCDEFGHI"));
    EXPECT_EQ(activity(), "PAYWICK");
}

TEST_F(ProgramStart, CarrierLostWhileTheProgramRunsPausesAndEndsWithZero) {
    machine.on_yield = [&] {
        if (machine.yields == 2) machine.carrier = false;
    };
    EXPECT_EQ(exit_code([] { host::door_run_program("GAMES", 0); }), 0);
    EXPECT_EQ(machine.pauses, std::vector<uint16_t>{3});

    machine.carrier = false;
    machine.pauses.clear();
    EXPECT_EQ(exit_code([] { host::door_run_captured("GAMES", 0); }), 0);
    EXPECT_EQ(machine.pauses, std::vector<uint16_t>{3});

    // A task that has ended needs no carrier.
    set_task_ended(true);
    host::door_wait_task(task);
}

TEST_F(ProgramStart, CapturedOutputIsRelayedInPiecesOfAtMost1024) {
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += static_cast<char>('a' + i % 26);
    for (const size_t each : {size_t{700}, size_t{5000}}) {
        machine.screen.clear();
        read_sizes.clear();
        output = expected;
        piece = each;
        end_task_after_yields(machine.yields + 2);
        EXPECT_EQ(host::door_run_captured("LISTER /ALL", 0x55), 9);
        EXPECT_EQ(machine.screen, expected) << each;
        for (const uint16_t size : read_sizes) EXPECT_EQ(size, 1024);
        EXPECT_EQ(start_regs.cx, 0x55);
        EXPECT_EQ(start_regs.dx, 1);
        EXPECT_EQ(command_seen, "LISTER /ALL");
        set_task_ended(false);
    }
    EXPECT_EQ(machine.sent_of_type(contract::kFrameNodeData).size(), 0u);
    EXPECT_EQ(machine.lock_count, 0);
}

// The task table may show the end before the door has read the last of the output.
TEST_F(ProgramStart, OutputLeftWhenTheTaskEndsIsStillRelayed) {
    output = std::string(2500, 'z');
    set_task_ended(true);
    EXPECT_EQ(host::door_run_captured("LISTER", 0), 9);
    EXPECT_EQ(machine.screen, std::string(2500, 'z'));
}

}  // namespace
}  // namespace host_test
