// The host's line input from a caller's keyboard, over any bytes: what the caller's screen shows
// (the echo, played on a plain terminal) is exactly the lines handed to the door and the line
// still being typed; no line holds a control character or outgrows the typed line frame, and
// each goes into that frame whole.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "wire/host_contract.h"
#include "sim/machine/frames.h"
#include "sim/terminal/line_editor.h"

namespace {

// A terminal that knows only what the editor sends: printable characters, "\b \b" and "\r\n".
struct Terminal {
    std::vector<std::string> lines;
    std::string current;

    void play(const std::string& echo) {
        for (size_t i = 0; i < echo.size(); ++i) {
            if (echo.compare(i, 3, "\b \b") == 0) {
                FUZZ_CHECK(!current.empty());
                current.pop_back();
                i += 2;
            } else if (echo.compare(i, 2, "\r\n") == 0) {
                lines.push_back(current);
                current.clear();
                i += 1;
            } else {
                FUZZ_CHECK(static_cast<unsigned char>(echo[i]) >= 32 && echo[i] != 127);
                current += echo[i];
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::LineEditor editor;
    std::string echo;
    std::vector<std::string> lines;
    for (size_t i = 0; i < size; ++i) editor.feed(data[i], echo, lines);

    Terminal screen;
    screen.play(echo);
    FUZZ_CHECK(screen.lines == lines);
    FUZZ_CHECK(screen.current == editor.pending());
    FUZZ_CHECK(editor.pending().size() <= sim::kMaxTypedLine);
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.size() <= sim::kMaxTypedLine);
        for (const char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
        const sim::Frame frame = sim::typed_line_frame(3, line);
        FUZZ_CHECK(frame.size() <= contract::message::kInputReceiveSize);
        FUZZ_CHECK(sim::frame_type(frame) == contract::kFrameText && sim::frame_node(frame) == 3);
        FUZZ_CHECK(sim::frame_text(frame) == line);
    }
    return 0;
}
