// The local terminal as the caller's ANSI terminal: the door's bytes drawn, the keys taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/terminal/cp437.h"
#include "sim/terminal/terminal_keys.h"
#include "sim/terminal/terminal_render.h"

namespace {

TEST(Cp437, EveryByteOfTheCodePageComesBackFromItsUnicodeForm) {
    for (int byte = 32; byte < 256; ++byte) {
        const std::string_view shown = sim::cp437::to_utf8(static_cast<uint8_t>(byte));
        EXPECT_EQ(sim::cp437::from_utf8(shown), byte == 127 ? std::optional<uint8_t>() : std::optional<uint8_t>(byte))
            << byte;
    }
    EXPECT_EQ(sim::cp437::to_utf8(0xB0), "░");
    EXPECT_EQ(sim::cp437::to_utf8(0xE1), "ß");
    EXPECT_EQ(sim::cp437::to_utf8(0xFF), "\u00A0");
    EXPECT_EQ(sim::cp437::from_utf8("€"), std::nullopt);
}

std::string rendered(const std::vector<std::string>& pieces, bool utf8 = true) {
    sim::TerminalRender render(utf8);
    std::string out;
    for (const std::string& piece : pieces) out += render.render(piece);
    return out;
}

const std::string kPc = "\x1b[0;37;40m";

TEST(TerminalRender, DrawsAsAnAnsiTerminalOfTheDoorsTimeDoes) {
    struct Case {
        std::vector<std::string> door;
        std::string shown;
        bool utf8 = true;
    };
    // On a UTF-8 terminal the PC's light grey on black comes first, and with every reset.
    const Case cases[] = {
        {{"\x1b[2J"}, kPc + "\x1b[2J\x1b[H"},
        {{"\x1b[1;3", "1mred\x1b[0m"}, kPc + "\x1b[1;31mred" + kPc},  // a sequence cut between frames
        {{"\x1b[m\x1b[1;0;33m\x1b[39;49m\x1b[00m"}, kPc + kPc + "\x1b[1;0;37;40;33m\x1b[37;40m" + kPc},
        {{"\x1b[38;5;0m\x1b[48;2;0;0;0m"}, kPc + "\x1b[38;5;0m\x1b[48;2;0;0;0m"},  // colours, not resets
        {{"\x1b[0m\x1b[39m\x1b[2J"}, "\x1b[0m\x1b[39m\x1b[2J\x1b[H", false},       // the PC's code page: as sent
        {{"\xC9\xCD\xBB\xB0\x82"}, kPc + "╔═╗░é"},
        {{"\xC9\xCD\xBB"}, "\xC9\xCD\xBB", false},  // a terminal on the PC's own code page
        {{"a\x01" "b\x0C" "c"}, kPc + "a☺b♀c"},
        {{"a\x01" "b"}, "ab", false},
        {{"\r\n\b\a\t"}, kPc + "\r\n\b\a\t"},
        {{std::string("a\0b", 3)}, kPc + "ab"},
        {{"\x1b]0;title\a"}, kPc + "]0;title\a"},        // only CSI sequences: the escape shows nothing
        {{"\x1b[" + std::string(40, '1') + "mX"}, kPc + "X"},  // no sequence is that long: dropped whole
        {{"\x1b[1\rX"}, kPc + "\rX"},                           // a sequence broken off by a control byte
        {{"\x1b\x1b[0m"}, kPc + kPc},
    };
    for (const Case& c : cases) EXPECT_EQ(rendered(c.door, c.utf8), c.shown) << c.door[0];
}

TEST(TerminalRender, KeepsTheCurrentLineForRedrawing) {
    sim::TerminalRender render(true);
    render.render("menu\r\n\x1b[1mChoice: \x82");
    EXPECT_EQ(render.current_line(), kPc + "\x1b[1mChoice: é");
    EXPECT_FALSE(render.at_line_start());
    // A line begins with the attributes in force: those since the last reset.
    render.render("\r\n\x1b[34mx\x1b[1m\r\nnext");
    EXPECT_EQ(render.current_line(), kPc + "\x1b[1m\x1b[34m\x1b[1mnext");
    render.render("\x1b[2J");
    EXPECT_TRUE(render.at_line_start());
}

TEST(TerminalRender, AKeptBottomRowIsDrawnAgainAfterEachEraseThatReachesIt) {
    sim::TerminalRender render(false);
    render.keep_bottom_row(24, "<status>");
    struct Case {
        std::string door;
        std::string shown;
    };
    const Case cases[] = {
        {"\x1b[2J", "\x1b[2J\x1b[H<status>"},
        {"\x1b[J\x1b[0J\x1b[3J", "\x1b[J<status>\x1b[0J<status>\x1b[3J<status>"},
        {"\x1b[1J\x1b[K", "\x1b[1J\x1b[K"},  // above the cursor, and the cursor's own line
        {"\x1b[24;5H\x1b[30f\x1b[23;1H\x1b[H", "\x1b[23;5H\x1b[23f\x1b[23;1H\x1b[H"},
        {"\x1b[?24;5H", "\x1b[?24;5H"},  // not a cursor address
    };
    for (const Case& c : cases) EXPECT_EQ(render.render(c.door), c.shown) << c.door;
    render.keep_bottom_row(0, "<status>");
    EXPECT_EQ(render.render("\x1b[2J\x1b[24H"), "\x1b[2J\x1b[H\x1b[24H");
}

TEST(TerminalRender, StopPaintingGivesTheTerminalItsColoursBack) {
    sim::TerminalRender unused(true);
    EXPECT_EQ(unused.stop_painting(), "");  // nothing was painted
    sim::TerminalRender render(true);
    EXPECT_EQ(render.render("\x1b[1;37mx"), kPc + "\x1b[1;37mx");
    EXPECT_EQ(render.stop_painting(), "\x1b[0m");
    EXPECT_EQ(render.render("\x1b[0mbye"), "\x1b[0mbye");
}

TEST(KeyDecoder, EscapeSequencesAreTakenWholeAndDropped) {
    struct Case {
        std::vector<std::string> typed;
        std::string keys;
        bool utf8 = true;
    };
    const Case cases[] = {
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, ""},
        {{"a\x1b[3~b\x1b[1;5Hc\x1bOPd\x1b[15~e"}, "abcde"},  // Delete, Ctrl-Home, F1, F5
        {{"x\x1b", "[A", "y"}, "xy"},                       // a sequence cut between reads
        {{"\x1bq"}, "q"},                                   // Alt with a key: the key
        {{"\x1b[\r"}, "\r"},                                // a broken sequence lets Enter through
        {{"\x1b[200~pasted\x1b[201~"}, "pasted"},
        {{"caf\xC3\xA9 \xE2\x96\x91\xE2\x82\xAC"}, "caf\x82 \xB0"},  // é and ░ in the code page; € is not
        {{"caf\xC3", "\xA9"}, "caf\x82"},
        {{"caf\x82"}, "caf\x82", false},
        {{"\b\x7f\r\n"}, "\b\x7f\r\n"},
    };
    for (const Case& c : cases) {
        sim::KeyDecoder decoder(c.utf8);
        std::string keys;
        for (const std::string& piece : c.typed) decoder.feed(piece, keys);
        EXPECT_EQ(keys, c.keys) << c.typed[0];
    }
}

}  // namespace
