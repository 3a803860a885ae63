// The search for a typed code in a code list and in the used-codes file, held to a plain model
// of the rules over the same bytes: the text-mode characters (CR LF as one line feed, a Ctrl-Z
// ends the file) cut into pieces that end after a line feed or at the piece's length; a code
// list's first piece counts the pieces after it that are examined; a piece matches when it
// begins with the code, A to Z in either case. A file without a count line may be read past its
// Ctrl-Zs, as the redemption reads the used-codes file: a Ctrl-Z then ends the line it stands in,
// and one at the start of a line is no character at all. The line reader, the block reader (for
// codes it takes) and the redemption's own calls must all give the model's answer, from memory
// and from a real file, whose raw reads come in blocks of their own size.
//
// Input: a kind byte (bits 0-1: a code list, the used-codes file, or either rule with a piece
// of its own; bit 2: the file is built of lines; bit 3: a file without a count line is read past
// its Ctrl-Zs), the piece byte (that piece's length, held to 64..253), a byte of the code's
// length (its low six bits, taken modulo 48: past the longest typed code, which the block reader
// hands to the line reader; its top two bits both set: the file is its bytes over and over, past
// the block reader's first 128 KB block, a slow run kept to a quarter of inputs), the code, then
// the file: its bytes, or lines of three bytes each (a length, a character that fills the line,
// or 0 for the code followed by that many x, and the line's end: bits 0-1 LF, CR LF, none or a
// lone CR; bits 2-3 no Ctrl-Z, one after the end, one before it, or three after it), so that
// lines of exactly a piece's length, which byte mutations seldom make, are one byte away.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "door/app/code_redemption.h"
#include "door/app/code_search.h"
#include "door/app/text_rules.h"
#include "fuzz_input.h"
#include "door/platform/dos_file.h"

namespace {

// Past one 128 KB block of the block reader, with a piece's worth of room to cross into the next.
constexpr size_t kRepeatedLength = 128 * 1024 + 700;
// A typed code is at most 40 characters; a few more reach the line reader's fallback.
constexpr size_t kCodeLengthLimit = 48;

// Whole runs at a time: the model is built with the coverage tracing of the rest, and a
// character at a time would be most of a run's time for a file past 128 KB.
std::string text_characters(const std::string& raw) {
    const size_t end = std::min(raw.find('\x1a'), raw.size());
    std::string out;
    out.reserve(end);
    size_t at = 0;
    while (at < end) {
        size_t cr = raw.find('\r', at);
        if (cr >= end) cr = end;
        out.append(raw, at, cr - at);
        if (cr == end) break;
        // A CR before a line feed is dropped (the line feed comes next); any other stays.
        if (cr + 1 == end || raw[cr + 1] != '\n') out += '\r';
        at = cr + 1;
    }
    return out;
}

// Read past Ctrl-Zs: one that ends a line of text stands for its line end, one at the start of a
// line (the file's start or after a line feed) is dropped. A CR before a Ctrl-Z is a character
// of its own, as before anything but a line feed.
std::string text_characters_past_ctrl_z(const std::string& raw) {
    static const std::string kStops("\r\x1a", 2);
    std::string out;
    out.reserve(raw.size());
    bool line_start = true;
    size_t at = 0;
    while (at < raw.size()) {
        size_t stop = raw.find_first_of(kStops, at);
        if (stop == std::string::npos) stop = raw.size();
        if (stop > at) {
            out.append(raw, at, stop - at);
            line_start = raw[stop - 1] == '\n';
        }
        if (stop == raw.size()) break;
        if (raw[stop] == '\x1a') {
            if (!line_start) out += '\n';
            line_start = true;
            at = stop + 1;
        } else if (stop + 1 < raw.size() && raw[stop + 1] == '\n') {
            out += '\n';
            line_start = true;
            at = stop + 2;
        } else {
            out += '\r';
            line_start = false;
            at = stop + 1;
        }
    }
    return out;
}

bool piece_matches(const std::string& piece, const std::string& code) {
    if (piece.size() < code.size()) return false;
    for (size_t i = 0; i < code.size(); ++i) {
        if (app::fold_upper(piece[i]) != app::fold_upper(code[i])) return false;
    }
    return true;
}

bool model_holds(const std::string& raw, const std::string& code, app::CodeLines lines,
                 bool past_ctrl_z) {
    const std::string text = past_ctrl_z ? text_characters_past_ctrl_z(raw) : text_characters(raw);
    size_t at = 0;
    auto next_piece = [&](std::string& piece) {
        if (at == text.size()) return false;
        const size_t lf = text.find('\n', at);
        const size_t stop = lf == std::string::npos ? text.size() : lf + 1;
        const size_t length = std::min(stop - at, lines.piece);
        piece = text.substr(at, length);
        at += length;
        return true;
    };
    std::string piece;
    int64_t examine = INT64_MAX;
    if (lines.count_line) {
        if (!next_piece(piece)) return false;
        examine = app::read_decimal(piece.c_str());
    }
    for (int64_t n = 0; n < examine && next_piece(piece); ++n) {
        if (!lines.keeps_line_feed && piece.back() == '\n') piece.pop_back();
        if (piece_matches(piece, code)) return true;
    }
    return false;
}

std::string built_lines(fuzz::Input& input, const std::string& code) {
    static const char* const kEnds[] = {"\n", "\r\n", "", "\r"};
    std::string raw;
    while (!input.empty()) {
        const uint8_t length = input.byte();
        const uint8_t fill = input.byte();
        const uint8_t end = input.byte();
        if (fill == 0) raw += code;
        raw.append(length, fill == 0 ? 'x' : static_cast<char>(fill));
        switch ((end >> 2) & 3) {
            case 0: raw += kEnds[end & 3]; break;
            case 1: raw.append(kEnds[end & 3]).append("\x1a"); break;
            case 2: raw.append("\x1a").append(kEnds[end & 3]); break;
            default: raw.append(kEnds[end & 3]).append("\x1a\x1a\x1a"); break;
        }
    }
    return raw;
}

// The redemption's own calls are file_holds_code with their rules; other rules are searched
// through file_holds_code itself.
enum class Reader { Lines, Blocks, Chosen, Redemption };

bool search(platform::DosFile& file, const std::string& code, app::CodeLines lines, Reader reader,
            bool code_list) {
    switch (reader) {
        case Reader::Lines: return app::find_code_by_lines(file, code.data(), code.size(), lines);
        case Reader::Blocks: return app::find_code_by_blocks(file, code.data(), code.size(), lines);
        case Reader::Chosen: return app::file_holds_code(file, code.data(), code.size(), lines);
        case Reader::Redemption: break;
    }
    return code_list ? app::code_in_list(file, code.data(), code.size())
                     : app::code_already_used(file, code.data(), code.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t kind = input.byte();
    const size_t piece = std::clamp<size_t>(input.byte(), 64, app::kUsedCodesPiece);
    const uint8_t length_byte = input.byte();
    const std::string code = input.bytes((length_byte & 0x3F) % kCodeLengthLimit);
    std::string raw = (kind & 4) != 0 ? built_lines(input, code) : input.rest();
    const bool repeated = (length_byte & 0xC0) == 0xC0 && !raw.empty();
    if (repeated) {
        const std::string once = raw;
        raw.reserve(kRepeatedLength + once.size());
        while (raw.size() < kRepeatedLength) raw.append(once);
    }

    app::CodeLines lines;
    bool redemption_rule = true;
    switch (kind & 3) {
        case 0: lines = app::kCodeListLines; break;
        case 1: lines = app::kUsedCodesLines; break;
        case 2: lines = {piece, true, true}; redemption_rule = false; break;
        default: lines = {piece, false, false}; redemption_rule = false; break;
    }
    // Only a file without a count line is read past its Ctrl-Zs: a code list ends at its first.
    const bool past_ctrl_z = (kind & 8) != 0 && !lines.count_line;
    const bool expected = model_holds(raw, code, lines, past_ctrl_z);

    // The block reader does not take codes that hold a line's or the file's end.
    const bool plain_code = code.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos;
    const int fd = open(fuzz::scratch_file("code-search").c_str(), O_WRONLY | O_TRUNC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size()));
    close(fd);

    static platform::DosFile file;
    const Reader chosen = redemption_rule ? Reader::Redemption : Reader::Chosen;
    for (Reader reader : {Reader::Lines, Reader::Blocks, chosen}) {
        if (reader == Reader::Blocks && !plain_code) continue;
        // The line reader's refills are the DOS text target's; here a long file is for the blocks.
        if (reader == Reader::Lines && repeated) continue;
        platform::dos_open_memory(file, reinterpret_cast<const uint8_t*>(raw.data()), raw.size(),
                                  platform::FileMode::Text);
        file.ctrl_z_ends_line = past_ctrl_z;
        FUZZ_CHECK(search(file, code, lines, reader, (kind & 1) == 0) == expected);
        platform::dos_close(file);
        platform::OpenOptions reading{};
        reading.ctrl_z_ends_line = past_ctrl_z;
        FUZZ_CHECK(platform::dos_open(file, fuzz::scratch_file("code-search").c_str(), reading));
        FUZZ_CHECK(search(file, code, lines, reader, (kind & 1) == 0) == expected);
        FUZZ_CHECK(!file.read_failed);
        platform::dos_close(file);
    }
    return 0;
}
