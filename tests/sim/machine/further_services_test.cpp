// The serial driver's answers, the notices' log lines and the word replies, as pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/host_contract.h"
#include "wire/registers.h"
#include "sim/machine/fossil_ports.h"
#include "sim/machine/notices.h"
#include "sim/machine/program_tasks.h"
#include "scratch_dir.h"

namespace {

using wire::Registers;

// Tests single functions of the simulated host directly, with no machine running and no door
// attached. The serial tests pass a request's registers, a SerialPort holding input and this Line
// to serial_call, then check the registers, the port and what the line recorded. In the first of
// them the port and line carry over from step to step, so the expected values depend on the order
// of the calls. The remaining tests feed frames and text to the functions that read them and
// compare the results.
class Line : public sim::PortLine {
public:
    bool carrier() const override { return up; }
    void transmit(std::string_view bytes) override { screen += bytes; }
    void hang_up() override {
        up = false;
        ++hangups;
    }
    bool up = true;
    std::string screen;
    int hangups = 0;
};

wire::Registers call(uint8_t service, uint8_t al = 0, uint16_t cx = 0) {
    wire::Registers r;
    r.ax = wire::make_word(service, al);
    r.cx = cx;
    r.dx = 1;
    return r;
}

TEST(SerialDriver, AnswersTheStandardFunctionsOnTheCallersLine) {
    sim::SerialPort port;
    Line line;
    // The registers come in by value, so a request starts fresh while port and line keep their
    // state. The bytes serial_call returns are dropped here, so steps that check them call it
    // directly.
    const auto run = [&](wire::Registers r, const std::vector<uint8_t>& from_door = {}) {
        sim::serial_call(r, port, line, from_door);
        return r;
    };
    EXPECT_EQ(run(call(contract::kSerialInit)).ax, 0x1954);
    // Bit 0x0100 joins this value when input waits (0x6180 below), and bit 0x0080 goes when the
    // carrier drops (0x6000 at the end).
    EXPECT_EQ(run(call(contract::kSerialStatus)).ax, 0x6080);

    // The literal is split because a hex escape would swallow the a and b as further digits. 0xC8
    // is above 127, so an answer of 200 shows the byte is not sign-extended.
    ASSERT_TRUE(sim::put_port_input(port, "\xC8" "ab"));
    EXPECT_EQ(run(call(contract::kSerialStatus)).ax, 0x6180);  // input waiting
    EXPECT_FALSE(sim::serial_must_wait(call(contract::kSerialReceive), port, true));
    EXPECT_EQ(run(call(contract::kSerialReceive)).ax, 200);

    // A block read answers what is waiting, up to CX, and leaves it until the door has it.
    const wire::Registers read = call(contract::kSerialReadBlock, 0, 10);
    // One of the three bytes was received above, so two are left and the CX of 10 does not limit
    // the length.
    EXPECT_EQ(sim::serial_memory(read, port).length, 2u);
    wire::Registers r = read;
    EXPECT_EQ(sim::serial_call(r, port, line, {}), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(r.ax, 2);
    EXPECT_EQ(port.input.size(), 2u);
    sim::consume_port_input(port, r.ax);
    EXPECT_TRUE(port.input.empty());
    EXPECT_TRUE(sim::serial_must_wait(call(contract::kSerialReceive), port, true));

    EXPECT_EQ(run(call(contract::kSerialTransmitNoWait, 'X')).ax, 1);
    EXPECT_EQ(run(call(contract::kSerialWriteBlock, 0, 3), {'y', 'z', '\r'}).ax, 3);
    EXPECT_EQ(line.screen, "Xyz\r");

    sim::put_port_input(port, "junk");
    EXPECT_EQ(run(call(contract::kSerialPurgeInput)).ax, 0);
    EXPECT_TRUE(port.input.empty());

    wire::Registers info = call(contract::kSerialDriverInfo, 0, 100);
    EXPECT_EQ(sim::serial_call(info, port, line, {}).size(), sim::kDriverInfoSize);
    EXPECT_EQ(info.ax, sim::kDriverInfoSize);

    // DTR low hangs up the caller; after that 02h waits for nothing.
    EXPECT_EQ(run(call(contract::kSerialDtr, 0)).ax, 0);
    EXPECT_EQ(line.hangups, 1);
    // With the carrier gone, a receive on an empty port answers kNoCharacter instead of holding
    // the door.
    EXPECT_FALSE(sim::serial_must_wait(call(contract::kSerialReceive), port, line.up));
    EXPECT_EQ(run(call(contract::kSerialReceive)).ax, sim::kNoCharacter);
    EXPECT_EQ(run(call(contract::kSerialStatus)).ax, 0x6000);
}

TEST(SerialDriver, OwnServicesChangeNothing) {
    sim::SerialPort port;
    sim::put_port_input(port, "kept");
    Line line;
    // AL starts at 7, so an AX of 0 shows that the call set it.
    for (const int service : {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x48, 0x49, 0x4A, 0x4B, 0x4C}) {
        wire::Registers r = call(static_cast<uint8_t>(service), 7, 9);
        r.bx = 0x1234;
        r.di = 0x10;
        EXPECT_EQ(sim::serial_memory(r, port).kind, sim::SerialMemory::Kind::None);
        EXPECT_TRUE(sim::serial_call(r, port, line, {}).empty());
        EXPECT_EQ(r.ax, 0) << service;
        EXPECT_EQ(r.bx, service == 0x41 ? 0 : 0x1234) << service;
    }
    EXPECT_EQ(port.input.size(), 4u);
    EXPECT_TRUE(line.up);
    EXPECT_TRUE(line.screen.empty());
}

TEST(SerialDriver, PortBytesAndTheirEscapes) {
    // The NUL is appended as a character because a std::string made from a plain literal would end
    // there.
    EXPECT_EQ(sim::decode_port_bytes("a\\r\\n\\e\\\\\\xC8\\x00z"), std::string("a\r\n\x1b\\\xC8") + '\0' + "z");
    for (const char* bad : {"\\", "\\q", "\\x", "\\x4", "\\xG0"}) EXPECT_FALSE(sim::decode_port_bytes(bad)) << bad;
    sim::SerialPort port;
    // False means the input did not fit, not that none was taken: the port is still filled to its
    // limit.
    EXPECT_FALSE(sim::put_port_input(port, std::string(sim::kPortInputSize + 1, 'x')));
    EXPECT_EQ(port.input.size(), sim::kPortInputSize);
}

// Puts the low byte first, so 0xBEEF becomes EF BE.
sim::Frame words(std::vector<uint16_t> w) {
    sim::Frame f;
    for (const uint16_t x : w) {
        f.push_back(static_cast<uint8_t>(x));
        f.push_back(static_cast<uint8_t>(x >> 8));
    }
    return f;
}

TEST(Notices, EachBecomesALogLineAndAWrongLengthIsAFault) {
    struct Case {
        sim::Frame frame;
        const char* line;
        bool fault;
    };
    // Short notices pass with two words and long ones with nine; three words are a fault for
    // either, yet the line is still logged. The line for 35, whose third word is 0, names no
    // value.
    const Case cases[] = {
        {words({13, 4660}), "notice 13 word 4660", false},
        {words({22, 3}), "notice 22 word 3", false},
        {words({5, 1, 0}), "notice 5 word 1", true},
        {words({29, 4660, 22136, 0, 0, 0, 0, 0, 0}), "long notice 29 word 4660 value 22136", false},
        {words({35, 3, 0, 0, 0, 0, 0, 0, 0}), "long notice 35 word 3", false},
        {words({32, 3, 9}), "long notice 32 word 3 value 9", true},
    };
    for (const Case& c : cases) {
        const std::optional<sim::NoticeOutcome> out = sim::queue_notice(c.frame);
        ASSERT_TRUE(out) << c.line;
        EXPECT_EQ(out->log_line, c.line);
        EXPECT_EQ(out->fault.has_value(), c.fault) << c.line;
    }
    EXPECT_FALSE(sim::queue_notice(words({1, 0})));
    EXPECT_FALSE(sim::queue_notice(words({30, 0})));
    EXPECT_EQ(sim::request_queue_notice(words({22, 3}))->log_line, "notice 22 word 3 on the request queue");
    EXPECT_FALSE(sim::request_queue_notice(words({13, 3})));
}

TEST(WordReplies, FollowTheirListAndRepeatTheLast) {
    // Negative numbers wrap to 16 bits, so -1 gives 0xFFFF; 65536 and -32769 fit neither an
    // unsigned nor a signed word and are refused.
    EXPECT_EQ(sim::parse_word_list("0,16383,-1,0x4000"), (std::vector<uint16_t>{0, 16383, 0xFFFF, 16384}));
    for (const char* bad : {"", "1,", ",1", "65536", "-32769", "x"}) EXPECT_FALSE(sim::parse_word_list(bad)) << bad;
    sim::WordReplies replies({5, 6});
    EXPECT_EQ(replies.next(), 5);
    EXPECT_EQ(replies.next(), 6);
    EXPECT_EQ(replies.next(), 6);
    EXPECT_EQ(sim::WordReplies().next(), 16384);
    const sim::Frame reply = sim::word_reply_frame(6, 0xBEEF);
    EXPECT_EQ(reply, words({6, 0xBEEF, 0}));
    EXPECT_EQ(sim::word_reply_type(12), 6);
    EXPECT_EQ(sim::word_reply_type(9), 5);
    // Zero means that the type has no word reply.
    EXPECT_EQ(sim::word_reply_type(25), 0);
}

TEST(ProgramCommand, WordsAtBlanksAndWhatTheKernelRefuses) {
    struct Case {
        std::string text;
        std::string program;
        std::vector<std::string> args;
    };
    // Only blanks split the text and shell characters mean nothing, so the semicolon stays in the
    // program's name.
    const Case cases[] = {
        {"GAMES ARG", "GAMES", {"ARG"}},
        {"  a\tb   c ", "a", {"b", "c"}},
        {"x;rm -rf *", "x;rm", {"-rf", "*"}},
        {std::string(127, 'p'), std::string(127, 'p'), {}},
    };
    for (const Case& c : cases) {
        sim::ProgramCommand command;
        // The result is the reason for a refusal, so nullopt means success.
        ASSERT_EQ(sim::parse_command_text(c.text, command), std::nullopt) << c.text;
        EXPECT_EQ(command.program, c.program);
        EXPECT_EQ(command.args, c.args) << c.text;
    }
    for (const std::string& bad : {std::string(), std::string(" \t "), std::string(128, 'p')}) {
        sim::ProgramCommand command;
        const std::optional<std::string> why = sim::parse_command_text(bad, command);
        ASSERT_TRUE(why.has_value()) << bad;
        EXPECT_FALSE(why->empty());
    }
}

TEST(ProgramCommand, ABareNameIsFoundInTheNodeDirectoryWithoutRegardToCase) {
    testsupport::ScratchDir dir;
    dir.write("Games", "#!/bin/sh\n");
    // The answer takes the spelling on disk, and its ./ names the file by path rather than leaving
    // it to a PATH search.
    EXPECT_EQ(sim::find_program(dir.dir(), "GAMES"), "./Games");
    EXPECT_EQ(sim::find_program(dir.dir(), "games"), "./Games");
    EXPECT_EQ(sim::find_program(dir.dir(), "other"), "other");
    // A name with a slash comes back unchanged.
    EXPECT_EQ(sim::find_program(dir.dir(), "sub/Games"), "sub/Games");
}

}  // namespace
