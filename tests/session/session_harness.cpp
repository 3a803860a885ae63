/*
 * Runs the simulator as a child process on a session's own directory and hands back its exit code,
 * its output and the screen bytes. Session::run writes the caller's script and builds the
 * arguments, run_raw starts the process, and the screen is then read from the transcript file. The
 * remaining functions turn bytes into escaped text and back, so that tests can compare exact bytes
 * with golden files.
 */
#include "session_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_process.h"

namespace session {

namespace {

// A session that has not ended after this long is stuck: the test fails rather than hangs.
constexpr int kRunawaySeconds = 120;

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

Result Session::run(const std::vector<std::string>& script, const std::vector<std::string>& options,
                    const std::string& door, const std::vector<std::string>& door_args) {
    std::string lines;
    for (const std::string& line : script) lines += line + "\n";
    write_file("caller.script", lines);
    std::vector<std::string> args = {"--dir", dir(), "--input", path("caller.script"),
                                     "--transcript", path("transcript.out")};
    args.insert(args.end(), options.begin(), options.end());
    // Door arguments need a door before them after the "--", so PAYWICK_PATH fills that place when
    // only arguments are given.
    if (!door.empty() || !door_args.empty()) {
        args.push_back("--");
        args.push_back(door.empty() ? std::string(PAYWICK_PATH) : door);
        args.insert(args.end(), door_args.begin(), door_args.end());
    }
    // A session can run more than once: without this, a run that wrote no transcript would return
    // the previous one's.
    std::filesystem::remove(path("transcript.out"));
    Result result = run_raw(args);
    result.transcript = read_file("transcript.out");
    return result;
}

Result Session::run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes) {
    const testsupport::ProcessResult p =
        testsupport::run_process(MARRICK_SIM_PATH, args, stdin_bytes, kRunawaySeconds);
    Result result;
    result.exit_code = p.exit_code;
    result.out = p.out;
    result.err = p.err;
    return result;
}

// Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, since the
// search advances by its length.
size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

std::string probe_door(const std::string& name) { return std::string(PROBE_DOOR_DIR) + "/" + name; }

std::string decode_golden(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Real line breaks are only layout; a line feed byte has to be written as \n.
        if (c == '\n') continue;
        if (c != '\\' || i + 1 >= text.size()) {
            bytes += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
            case 'e': bytes += '\x1b'; break;
            case 'r': bytes += '\r'; break;
            case 'n': bytes += '\n'; break;
            case '\\': bytes += '\\'; break;
            case 'x':
                // Takes two hex digits: \x1A gives byte 26, and i ends on the A.
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default: bytes += '\\'; bytes += e; break;
        }
    }
    return bytes;
}

// The line breaks added after \r and \n are dropped by decode_golden, so decoding this text gives
// the same bytes back.
std::string encode_readable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        switch (c) {
            case '\x1b': text += "\\e"; break;
            case '\r': text += "\\r\n"; break;
            case '\n': text += "\\n\n"; break;
            case '\\': text += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
                    char hex[8];
                    // Where char is signed, byte 0xE9 without the cast would print as FFFFFFE9.
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                    text += hex;
                } else {
                    text += c;
                }
        }
    }
    return text;
}

std::string golden(const std::string& name) {
    return decode_golden(slurp(std::string(GOLDEN_DIR) + "/" + name));
}

}  // namespace session
