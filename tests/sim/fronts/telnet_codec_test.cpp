// The telnet codec fed bytes without a socket: what the host offers, how it answers callers
// that agree, refuse or say nothing, and the caller's keys as the host's line input gets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/terminal/line_editor.h"
#include "sim/fronts/telnet_codec.h"

namespace {

constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa', SE = '\xf0';
constexpr char BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

std::string cmd(char verb, char option) { return {IAC, verb, option}; }

// The bytes the host sends in answer to `bytes`, and the keys it took from them.
struct Answer {
    std::string sent;
    std::string keys;
};

Answer feed(sim::TelnetCodec& codec, const std::string& bytes) {
    codec.consume(codec.output().size());
    Answer a;
    codec.receive(bytes, a.keys);
    a.sent = codec.output();
    return a;
}

const std::string kOffers = cmd(WILL, ECHO_) + cmd(WILL, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY) + cmd(DO, NAWS) +
                            cmd(DO, TTYPE);

TEST(TelnetCodec, OffersItsOptionsBeforeReadingAnything) {
    sim::TelnetCodec codec;
    EXPECT_EQ(codec.output(), "");
    codec.open();
    EXPECT_EQ(codec.output(), kOffers);
}

TEST(TelnetCodec, CallerThatAgreesToEverything) {
    sim::TelnetCodec codec;
    codec.open();
    // Acknowledgements of the host's own requests are not answered again; the terminal type is
    // asked for once the caller says it will tell.
    const std::string agree = cmd(DO, ECHO_) + cmd(DO, SGA) + cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(WILL, NAWS) +
                              cmd(WILL, TTYPE);
    Answer a = feed(codec, agree);
    EXPECT_EQ(a.sent, std::string({IAC, SB, TTYPE, 1, IAC, SE}));
    EXPECT_EQ(a.keys, "");

    a = feed(codec, std::string({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}) + std::string({IAC, SB, TTYPE, 0}) + "XTERM" +
                        std::string({IAC, SE}) + "hi");
    EXPECT_EQ(a.sent, "");
    EXPECT_EQ(a.keys, "hi");
    ASSERT_TRUE(codec.window().has_value());
    EXPECT_EQ(codec.window()->columns, 80);
    EXPECT_EQ(codec.window()->rows, 25);
    EXPECT_EQ(codec.terminal_type(), "XTERM");

    // A terminal that cycles through its names answers a second time only if asked: it is not.
    a = feed(codec, cmd(WILL, TTYPE) + std::string({IAC, SB, TTYPE, 0}) + "ANSI" + std::string({IAC, SE}));
    EXPECT_EQ(a.sent, "");
    EXPECT_EQ(codec.terminal_type(), "XTERM");
}

TEST(TelnetCodec, CallerThatRefusesEverythingIsNeverAskedAgain) {
    sim::TelnetCodec codec;
    codec.open();
    const std::string refuse = cmd(DONT, ECHO_) + cmd(DONT, SGA) + cmd(DONT, BINARY) + cmd(WONT, BINARY) +
                               cmd(WONT, NAWS) + cmd(WONT, TTYPE);
    Answer a = feed(codec, refuse);
    EXPECT_EQ(a.sent, "");
    EXPECT_FALSE(codec.window().has_value());
    EXPECT_EQ(codec.terminal_type(), "");
    // The same refusals again (a client that repeats itself) draw nothing either.
    a = feed(codec, refuse + "x");
    EXPECT_EQ(a.sent, "");
    EXPECT_EQ(a.keys, "x");
    // 8-bit text still goes out as it is.
    codec.send("\xb0\xb1\xdb");
    EXPECT_EQ(codec.output(), "\xb0\xb1\xdb");
}

TEST(TelnetCodec, UnknownOptionsAreRefusedOnceEach) {
    struct Case {
        std::string from_caller;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {cmd(DO, 34), cmd(WONT, 34)},       // linemode
        {cmd(WILL, 34), cmd(DONT, 34)},
        {cmd(DO, TTYPE), cmd(WONT, TTYPE)},  // asked for the host's own terminal type
        {cmd(DO, NAWS), cmd(WONT, NAWS)},
        {cmd(WILL, ECHO_), cmd(DONT, ECHO_)},  // a caller that wants to echo for the host
        {cmd(DO, char(200)), cmd(WONT, char(200))},
    };
    for (const Case& c : cases) {
        sim::TelnetCodec codec;
        codec.open();
        EXPECT_EQ(feed(codec, c.from_caller).sent, c.answer);
        // The caller's acknowledgement of the refusal is the end of it.
        const char verb = c.from_caller[1];
        const std::string ack = cmd(verb == DO ? DONT : WONT, c.from_caller[2]);
        EXPECT_EQ(feed(codec, ack).sent, "");
    }
}

TEST(TelnetCodec, CallerThatAnswersNothingStillTypes) {
    sim::TelnetCodec codec;
    codec.open();
    const Answer a = feed(codec, "Jo Caller\r\n");
    EXPECT_EQ(a.keys, "Jo Caller\r\n");
    EXPECT_EQ(a.sent, "");
}

TEST(TelnetCodec, IacIsEscapedBothWays) {
    sim::TelnetCodec codec;
    codec.open();
    codec.consume(codec.output().size());
    codec.send(std::string("a\xff") + "b\xff\xff");
    EXPECT_EQ(codec.output(), std::string("a\xff\xff") + "b\xff\xff\xff\xff");
    // A doubled IAC from the caller is one 255 key, even split over two reads.
    std::string keys;
    codec.receive("x\xff", keys);
    codec.receive("\xffy", keys);
    EXPECT_EQ(keys, "x\xffy");
}

// The three Enter forms and DEL, split over reads as a socket may deliver them, as the host's
// line input sees them after the codec.
TEST(TelnetCodec, EnterFormsAndDelReachTheLineInputAsOneEnter) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"ab\r\ncd\r\n"}, {"ab", "cd"}},
        {{"ab\r", "\ncd\r", "\n"}, {"ab", "cd"}},
        {{std::string("ab\r\0cd\r", 7), std::string("\0", 1)}, {"ab", "cd"}},
        {{"ab\ncd\n"}, {"ab", "cd"}},
        {{"ab\r\r\n"}, {"ab", ""}},  // two Enters: CR, then CR LF
        {{"abx\x7f" "c\r\n"}, {"abc"}},
        {{"ab\x08\x7f\x7f" "cd\n"}, {"cd"}},
        {{std::string("ab\xff\xf1" "c\r\n")}, {"abc"}},  // a NOP amid the line
    };
    for (const Case& c : cases) {
        sim::TelnetCodec codec;
        codec.open();
        sim::LineEditor editor;
        std::string echo;
        std::vector<std::string> lines;
        for (const std::string& bytes : c.reads) {
            std::string keys;
            codec.receive(bytes, keys);
            for (const char k : keys) editor.feed(static_cast<uint8_t>(k), echo, lines);
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.reads);
    }
}

TEST(TelnetCodec, TerminalTypesThatShowUtf8) {
    for (const char* yes : {"XTERM", "xterm-256color", "linux", "LINUX", "screen.xterm-256color", "tmux-256color",
                            "rxvt-unicode", "PuTTY", "vt100-utf8", "ansi-UTF-8"}) {
        EXPECT_TRUE(sim::terminal_speaks_utf8(yes)) << yes;
    }
    for (const char* no : {"", "ANSI", "syncterm", "SyncTERM", "NetRunner", "ansi-bbs", "vt100", "PCANSI", "dumb"}) {
        EXPECT_FALSE(sim::terminal_speaks_utf8(no)) << no;
    }
}

}  // namespace
