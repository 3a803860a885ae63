// The DOS file reader, three ways over the same bytes: a real file (through its
// read-ahead), a memory reader, and a plain model of the rules (text mode: CR LF reads as one
// line end, a lone CR stays, a Ctrl-Z ends the file, or, read past Ctrl-Zs, ends the line it
// stands in and is nothing at the start of a line, a seek's place counting as one; binary mode:
// bytes unchanged). Any sequence of line reads, line skips, reads and seeks gives the same
// results from all three; a run of line reads may also take whole lines from the read-ahead in
// place, as the log search does, and must read the same lines.
//
// Input: a mode byte (bit 0: binary; bits 1 and 2 both set: the file is its bytes over and over,
// past 32 KB, so that reads cross a refill of the read-ahead; bit 3: text is read past its
// Ctrl-Zs), an operation count (up to 31), that many operation
// bytes, then the file's bytes. An operation byte's low two bits pick a line read, a run of
// line reads, a read or a seek; the rest give its size (for a run, its lowest bit: in place).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "door/platform/dos_file.h"

namespace {

constexpr int kEnd = -1;
// A run of line reads takes lines of up to 80 characters, as the loaders' rooms do.
constexpr size_t kRunRoom = 81;
// A file made of repeats is at least this long: past the first refill of a 32 KB read-ahead.
constexpr size_t kRepeatedLength = 34000;

// The rules, written plainly over the whole file.
struct Model {
    const std::string& raw;
    bool text;
    bool past_ctrl_z;
    size_t at = 0;
    bool at_end = false;
    bool line_start = true;

    int next() {
        if (at_end) return kEnd;
        while (text && past_ctrl_z && at < raw.size() && raw[at] == '\x1a') {
            ++at;
            if (!line_start) {
                line_start = true;
                return '\n';
            }
        }
        if (at == raw.size() || (text && raw[at] == '\x1a')) {
            at_end = true;
            return kEnd;
        }
        const char c = raw[at++];
        if (text && c == '\r' && at < raw.size() && raw[at] == '\n') {
            ++at;
            line_start = true;
            return '\n';
        }
        line_start = c == '\n';
        return static_cast<unsigned char>(c);
    }
    std::string read_line(size_t room) {
        std::string line;
        while (line.size() + 1 < room) {
            const int c = next();
            if (c == kEnd) break;
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        return line;
    }
    void skip_line() {
        for (int c = next(); c != kEnd && c != '\n'; c = next()) {
        }
    }
    std::string read(size_t length) {
        if (text) {
            std::string out;
            for (int c; out.size() < length && (c = next()) != kEnd;) out += static_cast<char>(c);
            return out;
        }
        const size_t n = std::min(length, raw.size() - at);
        const std::string out = raw.substr(at, n);
        at += n;
        return out;
    }
    void seek(size_t offset) {
        at_end = false;
        line_start = true;
        at = offset;
    }
};

// A line of a run: taken where it lies in the read-ahead when it stands there whole (its line
// feed within the room, no Ctrl-Z before it), else read by the reader's rules.
size_t run_line(platform::DosFile& file, char* line, bool in_place) {
    if (in_place && file.mode == platform::FileMode::Text) {
        const uint8_t* bytes = nullptr;
        const size_t ahead = platform::dos_look_ahead(file, bytes);
        const size_t window = std::min(ahead, kRunRoom);
        const void* lf = window == 0 ? nullptr : std::memchr(bytes, '\n', window);
        if (lf != nullptr) {
            const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes);
            const size_t kept = k > 0 && bytes[k - 1] == '\r' ? k - 1 : k;
            if (std::memchr(bytes, 26, k) == nullptr && kept + 1 < kRunRoom) {
                std::memcpy(line, bytes, kept);
                line[kept] = '\n';
                platform::dos_take_ahead(file, k + 1);
                return kept + 1;
            }
        }
    }
    return platform::dos_read_line(file, line, kRunRoom);
}

struct Operation {
    int kind;
    size_t amount;
};

std::string run_platform(platform::DosFile& file, const Operation* ops, size_t count) {
    std::string log;
    char line[600];
    for (size_t i = 0; i < count; ++i) {
        const Operation& op = ops[i];
        switch (op.kind) {
            case 0: {
                const size_t n = platform::dos_read_line(file, line, op.amount);
                FUZZ_CHECK(op.amount == 0 ? n == 0 : n < op.amount && line[n] == '\0');
                log += "L" + std::string(line, n) + "|";
                break;
            }
            case 1:
                // A run stops at the end of the file: nothing more would come.
                for (size_t n = 0; n < op.amount; ++n) {
                    const size_t got = run_line(file, line, (op.amount / 16) % 2 == 1);
                    if (got == 0) break;
                    log.append("L").append(line, got).append("|");
                }
                platform::dos_skip_line(file);
                log += "S|";
                break;
            case 2: {
                const size_t n = platform::dos_read(file, line, op.amount);
                FUZZ_CHECK(n <= op.amount);
                log += "R" + std::string(line, n) + "|";
                break;
            }
            default:
                FUZZ_CHECK(platform::dos_seek(file, op.amount));
                log += "K|";
                break;
        }
    }
    return log;
}

std::string run_model(Model& model, const Operation* ops, size_t count) {
    std::string log;
    for (size_t i = 0; i < count; ++i) {
        const Operation& op = ops[i];
        switch (op.kind) {
            case 0: log += "L" + (op.amount == 0 ? std::string() : model.read_line(op.amount)) + "|"; break;
            case 1:
                for (size_t n = 0; n < op.amount; ++n) {
                    const std::string got = model.read_line(kRunRoom);
                    if (got.empty()) break;
                    log.append("L").append(got).append("|");
                }
                model.skip_line();
                log += "S|";
                break;
            case 2: log += "R" + model.read(op.amount) + "|"; break;
            default: model.seek(op.amount); log += "K|"; break;
        }
    }
    return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t mode_byte = input.byte();
    const bool text = (mode_byte & 1) == 0;
    const bool past_ctrl_z = (mode_byte & 8) != 0;
    const size_t op_count = input.byte() & 0x1F;
    uint8_t op_bytes[32];
    for (size_t i = 0; i < op_count; ++i) op_bytes[i] = input.byte();
    std::string raw = input.rest();
    if ((mode_byte & 6) == 6 && !raw.empty()) {
        const std::string once = raw;
        while (raw.size() < kRepeatedLength) raw += once;
    }

    // Seeks stay within the file, where a seek in memory and in a file both succeed.
    Operation ops[32];
    for (size_t i = 0; i < op_count; ++i) {
        const int kind = op_bytes[i] & 3;
        const size_t step = op_bytes[i] >> 2;
        switch (kind) {
            case 1: ops[i] = Operation{kind, step * 16}; break;
            case 3: ops[i] = Operation{kind, step * 1024 % (raw.size() + 1)}; break;
            default: ops[i] = Operation{kind, step * 9}; break;
        }
    }

    const platform::FileMode mode = text ? platform::FileMode::Text : platform::FileMode::Binary;
    Model model{raw, text, past_ctrl_z};
    const std::string expected = run_model(model, ops, op_count);

    static platform::DosFile memory;
    platform::dos_open_memory(memory, reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), mode);
    memory.ctrl_z_ends_line = past_ctrl_z;
    FUZZ_CHECK(run_platform(memory, ops, op_count) == expected);
    platform::dos_close(memory);

    const int fd = open(fuzz::scratch_file("dos-text").c_str(), O_WRONLY | O_TRUNC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size()));
    close(fd);
    static platform::DosFile file;
    platform::OpenOptions reading{platform::FileAccess::Read, mode};
    reading.ctrl_z_ends_line = past_ctrl_z;
    FUZZ_CHECK(platform::dos_open(file, fuzz::scratch_file("dos-text").c_str(), reading));
    FUZZ_CHECK(run_platform(file, ops, op_count) == expected);
    platform::dos_close(file);
    return 0;
}
