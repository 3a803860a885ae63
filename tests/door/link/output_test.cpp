/*
 * Checks the door's way out to the caller and to the host's log: which frame a text travels in,
 * what the write returns, and when it ends the door instead. Texts of up to 1000 characters travel
 * inside a frame; longer ones go by bulk, where a frame of fixed size points to the text and the
 * door waits for a completion word. The simulated machine keeps the raw frames in sent, the bulk
 * texts in bulk_texts and what the caller sees in screen, so a test can compare the wire form with
 * the result.
 */
#include <cstring>
#include <string>
#include <vector>

#include "wire/host_contract.h"
#include "door/link/terminal.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

using contract::load_u16;
namespace bk = contract::bulk;

class Output : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        attach();
    }
};

TEST_F(Output, ThousandCharactersGoInOneFrameAndOneMoreGoesByBulk) {
    const std::string exact(1000, 'a');
    EXPECT_EQ(host::door_write(exact.c_str()), 1000);
    ASSERT_EQ(machine.sent.size(), 1u);
    // Refers into machine.sent, so it must not be used after the clear() below.
    const fake::SentFrame& frame = machine.sent[0];
    EXPECT_EQ(frame.queue, contract::kQueueHost);
    // Two bytes of type, two of node, 1000 characters and the closing zero make 1005.
    ASSERT_EQ(frame.bytes.size(), 1005u);
    EXPECT_EQ(frame.type(), contract::kFrameText);
    EXPECT_EQ(load_u16(frame.bytes.data() + contract::message::kNode), machine.node);
    EXPECT_EQ(std::string(frame.bytes.begin() + 4, frame.bytes.end() - 1), exact);
    EXPECT_EQ(frame.bytes.back(), 0);

    machine.sent.clear();
    const std::string longer(1001, 'b');
    EXPECT_EQ(host::door_write(longer.c_str()), 1001);
    ASSERT_EQ(machine.sent.size(), 1u);
    const fake::SentFrame& bulk = machine.sent[0];
    EXPECT_EQ(bulk.queue, contract::kQueueHost);
    ASSERT_EQ(bulk.bytes.size(), bk::kSize);
    EXPECT_EQ(bulk.type(), contract::kFrameBulk);
    // The node list holds the door's own node and then the end mark, so the text reaches this
    // caller alone.
    EXPECT_EQ(load_u16(bulk.bytes.data() + bk::kNodes), machine.node);
    EXPECT_EQ(load_u16(bulk.bytes.data() + bk::kNodes + 2), bk::kEndOfNodes);
    EXPECT_EQ(load_u16(bulk.bytes.data() + bk::kTaskNumber), machine.task_number);
    ASSERT_EQ(machine.bulk_texts.size(), 1u);
    EXPECT_EQ(machine.bulk_texts[0], longer);
}

TEST_F(Output, PrintLineTakesItsTextEvenFromTheFrameBuffer) {
    // A line just received lies in the frame buffer; sending it on must not overwrite it first.
    char* received = reinterpret_cast<char*>(host::link.frame_buffer + contract::message::kText);
    // The added "\r" counts towards the limit: 999 characters become 1000 and still fit one frame,
    // while 1100 become 1101 and go by bulk. That is why one bulk text is expected after the loop.
    for (const size_t length : {size_t{5}, size_t{999}, size_t{1100}}) {
        machine.screen.clear();
        const std::string text(length, 'z');
        std::memcpy(received, text.c_str(), length + 1);
        EXPECT_EQ(host::door_print_line(received), static_cast<int>(length + 1));
        EXPECT_EQ(machine.screen, text + "\r") << length;
    }
    EXPECT_EQ(machine.bulk_texts.size(), 1u);
}

TEST_F(Output, PrintSendsTheFormattedTextWhole) {
    EXPECT_EQ(host::door_print("Picked: %s\r", "Gold"), 13);
    ASSERT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(machine.sent[0].bytes.size(), 18u);
    EXPECT_EQ(machine.screen, "Picked: Gold\r");

    machine.screen.clear();
    // 1495 characters, two brackets and three returns make 1500, which is past the frame limit.
    // The returns stand at the very end so that a lost tail would show.
    const std::string body(1495, 'x');
    EXPECT_EQ(host::door_print("[%s]\r\r\r", body.c_str()), 1500);
    ASSERT_EQ(machine.bulk_texts.size(), 1u);
    EXPECT_EQ(machine.bulk_texts[0], "[" + body + "]\r\r\r");
    EXPECT_TRUE(machine.log_lines.empty());
}

// Longer than the bulk buffer: what fits goes out, and the host's log says what was lost.
TEST_F(Output, PrintBeyondItsBulkBufferSaysWhatWasCut) {
    const std::string body(5000, 'y');
    // The result is the length of the formatted text, 5000, not the 4095 characters that went out,
    // so a caller can't detect the cut by comparing it with the text's length.
    EXPECT_EQ(host::door_print("%s", body.c_str()), 5000);
    ASSERT_EQ(machine.bulk_texts.size(), 1u);
    EXPECT_EQ(machine.bulk_texts[0], body.substr(0, 4095));
    ASSERT_EQ(machine.log_lines.size(), 1u);
    EXPECT_EQ(machine.log_lines[0], "Text to the caller cut: 4095 of 5000 characters sent");
}

TEST_F(Output, BulkNodeListStopsAtTheNodeCount) {
    const std::string text(1200, 'z');
    const uint16_t nodes[] = {1, 2, 3, 4, 5, 6, bk::kEndOfNodes};
    host::door_write_bulk(text.c_str(), nodes);
    ASSERT_EQ(machine.sent.size(), 1u);
    const uint8_t* list = machine.sent[0].bytes.data() + bk::kNodes;
    std::vector<uint16_t> got;
    for (int i = 0; i < 6; ++i) got.push_back(load_u16(list + 2 * i));
    // Four of the six nodes are taken and the end mark follows them. The last word is still zero,
    // so nothing was written past the mark.
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 2, 3, 4, bk::kEndOfNodes, 0}));
}

TEST_F(Output, BulkWaitsForTheCompletionWord) {
    machine.auto_complete_bulk = false;
    int yields_left = 5;
    // Plays the host: it sets the completion word on the fifth yield, at the address that the bulk
    // frame carries. Exactly five yields show that the write neither returns early nor waits on
    // afterwards.
    machine.on_yield = [&] {
        if (--yields_left == 0) {
            const fake::SentFrame& bulk = machine.sent.back();
            contract::store_u16(fake::door_bytes(contract::load_far(bulk.bytes.data() + bk::kCompletion), 2), 1);
        }
    };
    host::door_write(std::string(2000, 'q').c_str());
    EXPECT_EQ(machine.yields, 5);
}

// One far window reaches 65 535 bytes: a longer text goes as one bulk transfer per window, in
// order, and all of it is counted.
TEST_F(Output, TextLongerThanOneWindowGoesInWindowSizedBulkTransfers) {
    std::string text;
    // The pattern repeats every 23 characters, which does not divide 65535. The second window
    // therefore begins with 'i', not 'a', and windows swapped or sent twice would show on the
    // screen.
    for (size_t i = 0; i < 2 * 65535 + 10; ++i) text += static_cast<char>('a' + i % 23);
    EXPECT_EQ(host::door_write(text.c_str()), static_cast<int>(text.size()));
    std::vector<size_t> pieces;
    for (const std::string& piece : machine.bulk_texts) pieces.push_back(piece.size());
    EXPECT_EQ(pieces, (std::vector<size_t>{65535, 65535, 10}));
    EXPECT_EQ(machine.screen, text);
    EXPECT_EQ(machine.sent_of_type(contract::kFrameBulk).size(), 3u);

    // Exactly one window goes in one transfer.
    machine.bulk_texts.clear();
    // The edge case: a full window must not be followed by an empty second transfer.
    const std::string window(65535, 'w');
    EXPECT_EQ(host::door_write_to(2, window.c_str()), 65535);
    ASSERT_EQ(machine.bulk_texts.size(), 1u);
    EXPECT_EQ(machine.bulk_texts[0], window);
}

// Carrier is watched before every transfer of a long text, not only the first.
TEST_F(Output, CarrierLostBetweenTransfersEndsTheWriteWithOne) {
    // Carrier drops while the first bulk frame is being sent, and false lets the machine still
    // take that frame. Of 70000 characters, 65535 go out; the check before the remaining 4465 ends
    // the door.
    machine.on_send = [&](const fake::SentFrame&) {
        machine.carrier = false;
        return false;
    };
    const std::string text(70000, 'c');
    EXPECT_EQ(exit_code([&] { host::door_write(text.c_str()); }), 1);
    EXPECT_EQ(machine.bulk_texts.size(), 1u);
}

TEST_F(Output, FullQueueIsRetriedWithPausesUntilItTakesTheFrame) {
    machine.queue_full_answers = 3;
    host::door_log("Entered correct tollex code");
    EXPECT_EQ(machine.full_answers_given, 3);
    // One pause follows each refusal, and the frame is then taken once, so the log holds a single
    // line.
    EXPECT_EQ(machine.pauses, (std::vector<uint16_t>{2, 2, 2}));
    ASSERT_EQ(machine.log_lines.size(), 1u);
    EXPECT_EQ(machine.log_lines[0], "Entered correct tollex code");
    EXPECT_EQ(machine.sent[0].bytes.size(), 27u + 5u);
    EXPECT_EQ(machine.sent[0].type(), contract::kFrameLog);
}

TEST_F(Output, WithoutCarrierOnlyTheLogGoesOut) {
    machine.carrier = false;
    EXPECT_EQ(host::door_log("Caller gone"), 11);
    EXPECT_EQ(machine.log_lines.size(), 1u);
    machine.sent.clear();
    EXPECT_EQ(exit_code([] { host::door_print("Hello\r"); }), 1);
    EXPECT_EQ(exit_code([] { host::door_write("Hello\r"); }), 1);
    EXPECT_EQ(exit_code([] { host::door_print_line("Hello"); }), 1);
    EXPECT_TRUE(machine.sent.empty());
}

TEST_F(Output, NodeNotInUseEndsOutputWithOne) {
    // A zero in the first word of the port entry marks the node as not in use. Carrier is left
    // alone, so the exit comes from this check and not from the carrier check.
    contract::store_u16(machine.port_entry(machine.node), 0);
    EXPECT_EQ(exit_code([] { host::door_write("Hello\r"); }), 1);
    EXPECT_TRUE(machine.sent.empty());
}

}  // namespace
}  // namespace host_test
