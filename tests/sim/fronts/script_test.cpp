/*
 * Tests how a caller's script is turned into actions on a simulated phone line, from raw bytes to
 * what the host is asked to do. The first tests take the parts alone: parse_script_line classifies
 * one line, and LineSplitter cuts a byte stream into lines. The rest drive ScriptCaller, which
 * gets its script by feed or from a pipe and acts on it in step. FakeLine stands in for the host,
 * and its waiting flag decides when a typed line may go out. Tests set that flag again before each
 * step that should deliver another line, because taking a line clears it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "sim/terminal/line_editor.h"

#include "sim/fronts/script.h"
#include "sim/fronts/script_caller.h"

namespace {

using sim::ScriptItem;
using Kind = ScriptItem::Kind;

TEST(Script, LinesAndDirectives) {
    struct Case {
        const char* line;
        Kind kind;
        const char* text;
        int64_t micros;
    };
    // Exactly one space parts a directive from its text, so the second space after "@type" is
    // kept. Clock values become microseconds: +1.25 gives 1250000. The doubled backslashes put
    // escapes in the script itself for the parser to decode; the expected literal is split after
    // \xC8 because C++ would otherwise read "ab" as more hex digits.
    const Case cases[] = {
        {"plain line", Kind::Line, "plain line", 0},
        {"with cr\r", Kind::Line, "with cr", 0},
        {"", Kind::Line, "", 0},
        {"@@at sign", Kind::Line, "@at sign", 0},
        {"@hangup", Kind::Hangup, "", 0},
        {"@terminate\r", Kind::Terminate, "", 0},
        {"@clock +90", Kind::Clock, "", 90000000},
        {"@clock +1.25", Kind::Clock, "", 1250000},
        {"@type  two spaces", Kind::Type, " two spaces", 0},
        {"@type", Kind::Type, "", 0},
        {"@port \\xC8ab\\r", Kind::Port, "\xC8" "ab\r", 0},
        {"@idle", Kind::Idle, "", 0},
    };
    for (const Case& c : cases) {
        const sim::ScriptParse p = sim::parse_script_line(c.line);
        // Must stop the test on failure, since the checks below dereference the item.
        ASSERT_TRUE(p.item) << c.line << ": " << p.error;
        EXPECT_EQ(p.item->kind, c.kind) << c.line;
        EXPECT_EQ(p.item->text, c.text) << c.line;
        EXPECT_EQ(p.item->micros, c.micros) << c.line;
    }
    // The clock needs its plus sign, so a script cannot turn it back, and hangup and idle accept
    // no argument.
    for (const char* bad :
         {"@", "@hang", "@clock", "@clock 5", "@clock +x", "@clock -5", "@hangup now", "@idle now", "@port \\q"}) {
        EXPECT_FALSE(sim::parse_script_line(bad).item) << bad;
    }
}

TEST(Script, SplitterKeepsPartialLinesUntilTheyEnd) {
    sim::LineSplitter split;
    split.feed("one\r\ntw");
    EXPECT_EQ(split.next(), "one");
    EXPECT_EQ(split.next(), std::nullopt);
    split.feed("o\nthree");
    EXPECT_EQ(split.next(), "two");
    EXPECT_EQ(split.next(), std::nullopt);
    // Ends the input, which releases "three" although no newline followed it.
    split.finish();
    EXPECT_EQ(split.next(), "three");
    EXPECT_TRUE(split.exhausted());
}

TEST(Script, SplitterCutsALineBeyondWhatCanBeTyped) {
    // Feeds 100000 bytes in all; the surplus is dropped up to the newline, so the following line
    // comes out whole.
    sim::LineSplitter split;
    // A script without line ends (a runaway producer) is held at one line's worth.
    for (int i = 0; i < 100; ++i) split.feed(std::string(1000, 'x'));
    split.feed("\nnext\n");
    EXPECT_EQ(split.next(), std::string(sim::kMaxScriptLine, 'x'));
    EXPECT_EQ(split.next(), "next");
}

// Records what the script caller asks of the host.
struct FakeLine : sim::CallerLine {
    // Answers both door questions below. Since type_line clears it, one wait takes one plain line.
    bool waiting = false;
    std::vector<std::string> events;
    bool type_line(const std::string& line) override {
        events.push_back("type " + line);
        waiting = false;  // the door takes the line
        return true;
    }
    void hang_up() override { events.push_back("hangup"); }
    void send_terminate() override { events.push_back("terminate"); }
    void advance_clock(int64_t micros) override { events.push_back("clock " + std::to_string(micros)); }
    bool door_waits_for_line() const override { return waiting; }
    bool door_waits_for_caller() const override { return waiting; }
    void echo(std::string_view bytes) override { events.push_back("echo " + std::string(bytes)); }
    void send_to_port(std::string_view bytes) override { events.push_back("port " + std::string(bytes)); }
};

TEST(ScriptCaller, DirectivesAtOnceLinesWhenTheDoorWaitsHangupAtTheEnd) {
    sim::ScriptCaller caller(-1, false);
    caller.feed("@type early\n@clock +2\n@port k\nfirst\n@terminate\n@bogus\nsecond\n");
    caller.finish();
    FakeLine line;
    // The door is not waiting, so the directives run, "@type" included, and the step stops at
    // "first".
    caller.step(line);
    EXPECT_EQ(line.events,
              (std::vector<std::string>{"echo early\r\n", "type early", "clock 2000000", "port k"}));
    line.events.clear();
    line.waiting = true;
    caller.step(line);
    // The bad directive is skipped (with a note on stderr); "second" waits for the next read.
    EXPECT_EQ(line.events, (std::vector<std::string>{"echo first\r\n", "type first", "terminate"}));
    line.events.clear();
    line.waiting = true;
    caller.step(line);
    EXPECT_EQ(line.events, (std::vector<std::string>{"echo second\r\n", "type second"}));
    line.events.clear();
    // The hangup that follows the script's end also holds until the door waits.
    EXPECT_FALSE(caller.step(line));  // the door is not waiting: nothing to do yet
    line.waiting = true;
    EXPECT_TRUE(caller.step(line));
    EXPECT_EQ(line.events, (std::vector<std::string>{"hangup"}));
    EXPECT_TRUE(caller.gone());
}

TEST(ScriptCaller, ALineIsTypedAsTheConsoleTypesItsKeys) {
    struct Case {
        const char* script_line;
        const char* echo;
        const char* typed;
    };
    // In the second case the echo rubs out "b" with backspace, space, backspace, while the typed
    // line just loses it.
    const Case cases[] = {
        {"R\x1b[A\x1b[1;5Dx", "Rx\r\n", "Rx"},  // cursor keys taken whole and dropped
        {"ab\bc", "ab\b \bc\r\n", "ac"},        // backspace erases
        {"a\tb\x01" "c", "abc\r\n", "abc"},          // other control bytes are ignored
        {"caf\x82", "caf\x82\r\n", "caf\x82"},     // the door's code page, as it is
    };
    for (const Case& c : cases) {
        sim::ScriptCaller caller(-1, false);
        caller.feed(std::string(c.script_line) + "\n");
        caller.finish();
        FakeLine line;
        line.waiting = true;
        caller.step(line);
        EXPECT_EQ(line.events, (std::vector<std::string>{std::string("echo ") + c.echo, std::string("type ") + c.typed}))
            << c.script_line;
    }
}

TEST(ScriptCaller, ReadsOnOnlyAsTheDoorTakesLinesAndTypesWhatAFrameHolds) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    sim::ScriptCaller caller(pipe_fds[0], true);
    // At 2008 bytes this fits in the pipe, so the write cannot block, and the single read_input
    // below brings in both lines.
    const std::string script = std::string(2000, 'k') + "\nsecond\n";
    ASSERT_EQ(write(pipe_fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    FakeLine line;
    ASSERT_EQ(caller.input_fd(), pipe_fds[0]);
    caller.read_input(line);
    caller.step(line);
    // A line is in hand and the door does not wait: nothing more is read from the producer.
    EXPECT_EQ(caller.input_fd(), -1);
    line.waiting = true;
    caller.step(line);
    const std::string typed(sim::kMaxTypedLine, 'k');
    EXPECT_EQ(line.events, (std::vector<std::string>{"echo " + typed + "\r\n", "type " + typed}));
    EXPECT_EQ(caller.input_fd(), -1);  // "second" is still in hand
    line.waiting = true;
    caller.step(line);
    // With nothing left in hand, the descriptor is offered for reading again.
    EXPECT_EQ(caller.input_fd(), pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(ScriptCaller, HangupEndsTheScript) {
    sim::ScriptCaller caller(-1, false);
    caller.feed("@hangup\nnever\n");
    caller.finish();
    FakeLine line;
    line.waiting = true;
    caller.step(line);
    // A second step with the door still waiting shows that neither "never" nor another hangup
    // follows.
    caller.step(line);
    EXPECT_EQ(line.events, (std::vector<std::string>{"hangup"}));
}

}  // namespace
