/*
 * Checks the text path in both directions: door output has its line ends completed for the
 * caller's screen, and typed keys become an echo and finished lines. The filter and the editor
 * both keep state between calls, so the tests feed them in pieces or key by key. The last test
 * joins the two kinds of output in a Screen and compares what is shown with what the transcript
 * keeps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/line_editor.h"
#include "sim/screen.h"

namespace {

TEST(CrLf, LoneCrBecomesCrLfAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"a\rb"}, "a\r\nb"},
        {{"a\r\nb"}, "a\r\nb"},
        {{"\r\r\n\n"}, "\r\n\r\n\n"},
        {{"a\r", "\nb"}, "a\r\nb"},  // the CR LF pair split over two frames is one line end
        {{"a\r", "b"}, "a\r\nb"},
        {{"\x1b[1;37mX\x1b[0m"}, "\x1b[1;37mX\x1b[0m"},
    };
    for (const Case& c : cases) {
        sim::CrLfFilter filter;
        std::string shown;
        for (const std::string& piece : c.pieces) shown += filter.filter(piece);
        EXPECT_EQ(shown, c.shown);
    }
    sim::CrLfFilter filter;
    std::string shown = filter.filter("a\r");
    filter.reset();  // the host's echo came in between: the LF is the door's own
    shown += filter.filter("\nb");
    EXPECT_EQ(shown, "a\r\n\nb");
}

std::pair<std::string, std::vector<std::string>> type(const std::string& keys) {
    sim::LineEditor editor;
    std::string echo;
    std::vector<std::string> lines;
    for (const char c : keys) editor.feed(static_cast<uint8_t>(c), echo, lines);
    return {echo, lines};
}

TEST(LineEditor, EchoesErasesAndSendsOnEnter) {
    auto [echo, lines] = type("abc\bd\x7f\x7f\x7f\x7fxy\r\nz\n");
    // Each erase echoes backspace, space, backspace. After "abd" there are four deletes but only
    // three such groups, because the fourth finds an empty line. CR LF ends one line, not two, and
    // a lone LF ends a line as well.
    EXPECT_EQ(echo, "abc\b \bd\b \b\b \b\b \bxy\r\nz\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"xy", "z"}));

    std::tie(echo, lines) = type("\r\r\x01\x1bq\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"", "", "q"}));  // control keys are not typed
    EXPECT_EQ(echo, "\r\n\r\nq\r\n");

    std::tie(echo, lines) = type(std::string(sim::kMaxTypedLine + 5, 'k') + "\r");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), sim::kMaxTypedLine);
}

TEST(ScreenOutput, TranscriptHoldsTheDoorsBytesOnly) {
    char* shown = nullptr;
    size_t shown_size = 0;
    std::FILE* out = open_memstream(&shown, &shown_size);
    std::FILE* transcript = std::tmpfile();
    {
        sim::Screen screen(out, transcript);
        screen.show_door_bytes("Name? ");
        screen.echo("Jo\r\n");
        screen.show_door_bytes("Hi\r");
        std::fflush(transcript);
        std::rewind(transcript);
        char bytes[64] = {};
        const size_t n = std::fread(bytes, 1, sizeof bytes, transcript);
        EXPECT_EQ(std::string(bytes, n), "Name? Hi\r");
    }
    // Closing the memory stream brings shown and shown_size up to date, so it has to come before
    // they are read; the buffer then belongs to the test, which frees it.
    std::fclose(out);
    EXPECT_EQ(std::string(shown, shown_size), "Name? Jo\r\nHi\r\n");
    std::free(shown);
}

}  // namespace
