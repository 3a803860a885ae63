// A text file's end mended before an append, whatever the file held: a file from DOS or a hand
// edit may end in Ctrl-Zs or in a line without its end. Mending only ever changes the file's
// last bytes (its trailing Ctrl-Zs off, then LF after a CR, CR LF after anything else but a line
// feed), and a second mending changes nothing. After the mending and an appended line, a reader
// that reads past Ctrl-Zs gives the old lines and then the new line as a line of its own: never
// run on from the last old line, never hidden. Where the only Ctrl-Zs were at the end, a reader
// that stops at the first Ctrl-Z sees it too.
//
// Input: a flags byte (bit 0: lines are read through the appending open before the mending, as
// many as the next byte says; bit 1: a run of Ctrl-Zs, as long as the next word's low ten bits,
// ends the file, past the mending's 128-byte tail), a byte whose low four bits are the new line's
// length, that many bytes of it (a CR, line feed or Ctrl-Z in them reads as 'x'), then the file.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "door/platform/dos_file.h"

namespace {

constexpr char kCtrlZ = '\x1a';

// The bytes as a reader that reads past Ctrl-Zs gives them: CR LF as a line feed, a Ctrl-Z that
// ends a line as its line end, one at the start of a line as nothing.
std::string characters_past_ctrl_z(const std::string& raw) {
    std::string out;
    bool line_start = true;
    for (size_t at = 0; at < raw.size(); ++at) {
        const char c = raw[at];
        if (c == kCtrlZ) {
            if (!line_start) out += '\n';
            line_start = true;
            continue;
        }
        if (c == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n') continue;
        out += c;
        line_start = c == '\n';
    }
    return out;
}

// The lines of the characters, each without its line feed and the CRs before it: a CR that a
// mending turned into a line end, or one left before a Ctrl-Z that ended the line, is not part of
// what a line says.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        size_t end = lf;
        while (end > at && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(at, end - at));
        at = lf + 1;
    }
    return lines;
}

std::string file_bytes(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

// The whole file through the DOS line reader, in pieces of a room that lines cross.
std::string read_through_door(const std::string& path, bool past_ctrl_z) {
    static platform::DosFile file;
    platform::OpenOptions reading{};
    reading.ctrl_z_ends_line = past_ctrl_z;
    FUZZ_CHECK(platform::dos_open(file, path.c_str(), reading));
    std::string text;
    char piece[81];
    for (size_t n; (n = platform::dos_read_line(file, piece, sizeof piece)) > 0;) text.append(piece, n);
    FUZZ_CHECK(!file.read_failed);
    platform::dos_close(file);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const size_t reads_before = (flags & 1) != 0 ? input.byte() : 0;
    const size_t ctrl_z_run = (flags & 2) != 0 ? input.word() & 0x3FF : 0;
    std::string line = input.bytes(input.byte() & 0x0F);
    for (char& c : line) {
        if (c == '\r' || c == '\n' || c == kCtrlZ) c = 'x';
    }
    std::string raw = input.rest();
    raw.append(ctrl_z_run, kCtrlZ);

    const std::string& path = fuzz::scratch_file("dos-append");
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size()));
    close(fd);

    // What the mending may leave: the bytes before the trailing Ctrl-Zs, then at most a line end.
    size_t kept = raw.size();
    while (kept > 0 && raw[kept - 1] == kCtrlZ) --kept;
    std::string mended = raw.substr(0, kept);
    if (kept > 0 && raw[kept - 1] == '\r') {
        mended += '\n';
    } else if (kept > 0 && raw[kept - 1] != '\n') {
        mended += "\r\n";
    }

    static platform::DosFile file;
    FUZZ_CHECK(platform::dos_open(file, path.c_str(), platform::OpenOptions{platform::FileAccess::Append}));
    // Read-ahead left by reads through the same open must not move what the mending looks at.
    char piece[81];
    for (size_t i = 0; i < reads_before && platform::dos_read_line(file, piece, sizeof piece) > 0; ++i) {
    }
    FUZZ_CHECK(platform::dos_end_lines(file));
    FUZZ_CHECK(file_bytes(path) == mended);
    FUZZ_CHECK(platform::dos_end_lines(file));
    FUZZ_CHECK(file_bytes(path) == mended);
    const std::string appended = line + "\n";
    FUZZ_CHECK(platform::dos_append_whole(file, appended.data(), appended.size()));
    FUZZ_CHECK(platform::dos_close(file));
    const std::string after = file_bytes(path);
    FUZZ_CHECK(after == mended + line + "\r\n");

    // The old lines, then the new one on a line of its own.
    const std::string text = read_through_door(path, true);
    FUZZ_CHECK(text == characters_past_ctrl_z(after));
    const std::string old_text = characters_past_ctrl_z(raw);
    const size_t old_length = text.size() - appended.size();
    FUZZ_CHECK(text.size() >= appended.size() && text.compare(old_length, appended.size(), appended) == 0);
    FUZZ_CHECK(old_length == 0 || text[old_length - 1] == '\n');
    FUZZ_CHECK(lines_of(text.substr(0, old_length)) == lines_of(old_text));

    // Without a Ctrl-Z before the trailing ones nothing of the file is behind a Ctrl-Z now.
    if (raw.find(kCtrlZ) >= kept) FUZZ_CHECK(read_through_door(path, false) == text);
    return 0;
}
