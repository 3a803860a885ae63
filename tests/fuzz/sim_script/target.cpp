// The scripted caller's file, however it arrives: cut into lines in pieces of any size, each line
// as the plain rule says (split at line feeds, a CR before one dropped, a line kept to its first
// kMaxScriptLine characters), and every line parsed as a typed line or a directive.
//
// Input: a byte of piece sizes to feed with (its value, at least 1), then the script's bytes.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "sim/fronts/script.h"

namespace {

std::vector<std::string> plain_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) end = bytes.size();
        std::string line = bytes.substr(start, std::min(end - start, sim::kMaxScriptLine));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const size_t piece = input.byte() + size_t{1};
    const std::string bytes = input.rest();

    sim::LineSplitter splitter;
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        splitter.feed(std::string_view(bytes).substr(at, piece));
        while (auto line = splitter.next()) lines.push_back(*line);
    }
    splitter.finish();
    while (auto line = splitter.next()) lines.push_back(*line);
    FUZZ_CHECK(splitter.exhausted() && !splitter.has_line());
    FUZZ_CHECK(lines == plain_lines(bytes));

    for (const std::string& line : lines) {
        const sim::ScriptParse parsed = sim::parse_script_line(line);
        FUZZ_CHECK(parsed.item.has_value() != !parsed.error.empty());
        if (!parsed.item) continue;
        const sim::ScriptItem& item = *parsed.item;
        if (item.kind == sim::ScriptItem::Kind::Line) {
            // Typed as written, without a CR at its end; "@@" types the '@' it stands for.
            std::string typed = line;
            if (!typed.empty() && typed.back() == '\r') typed.pop_back();
            if (typed.rfind("@@", 0) == 0) typed.erase(0, 1);
            FUZZ_CHECK(item.text == typed);
        } else {
            FUZZ_CHECK(!line.empty() && line[0] == '@');
        }
        if (item.kind == sim::ScriptItem::Kind::Clock) FUZZ_CHECK(item.micros >= 0);
    }
    return 0;
}
