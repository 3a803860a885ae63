#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "sim/terminal/line_editor.h"
#include "sim/terminal/screen.h"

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
    EXPECT_EQ(echo, "abc\b \bd\b \b\b \b\b \bxy\r\nz\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"xy", "z"}));

    std::tie(echo, lines) = type("\r\r\x01\x1bq\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"", "", "q"}));  // control keys are not typed
    EXPECT_EQ(echo, "\r\n\r\nq\r\n");

    std::tie(echo, lines) = type(std::string(sim::kMaxTypedLine + 5, 'k') + "\r");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), sim::kMaxTypedLine);
}

// Everything the pipe holds now, without waiting.
std::string read_available(int fd) {
    std::string got;
    char bytes[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return got;
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) return got;
        got.append(bytes, static_cast<size_t>(n));
    }
}

TEST(ScreenOutput, TranscriptHoldsTheDoorsBytesOnly) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::FILE* transcript = std::tmpfile();
    {
        sim::OutputSink out(pipe_fds[1]);
        sim::Screen screen(&out, transcript);
        screen.show_door_bytes("Name? ");
        screen.echo("Jo\r\n");
        screen.show_door_bytes("Hi\r");
        std::fflush(transcript);
        std::rewind(transcript);
        char bytes[64] = {};
        const size_t n = std::fread(bytes, 1, sizeof bytes, transcript);
        EXPECT_EQ(std::string(bytes, n), "Name? Hi\r");
    }
    EXPECT_EQ(read_available(pipe_fds[0]), "Name? Jo\r\nHi\r\n");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A screen whose reader does not keep up keeps the bytes instead of waiting for it, in order,
// and hands them on as the reader takes them.
TEST(ScreenOutput, AFullPipeNeitherBlocksNorLosesBytes) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    sim::OutputSink out(pipe_fds[1]);
    std::string sent;
    for (int i = 0; sent.size() < 1000000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        out.write(piece);  // a blocking write would stop here once the pipe's 64 KiB are full
        sent += piece;
    }
    EXPECT_GT(out.backlog(), 0u);
    EXPECT_TRUE(out.wants_write());
    std::string got;
    while (out.wants_write()) {
        got += read_available(pipe_fds[0]);
        out.on_writable();
    }
    got += read_available(pipe_fds[0]);
    EXPECT_EQ(got, sent);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
