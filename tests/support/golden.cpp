/*
 * Converts between recorded sessions and a text form that people can read and compare. read_golden
 * splits the text into "== " sections and decodes the transcript, putting in the bytes of each
 * named part; write_golden goes the other way and replaces known parts by their names. Both rely
 * on encode_readable and decode_readable being inverses, and on being given the same parts, which
 * load_golden_parts reads from a directory.
 */
#include "golden.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A line break at the end of the text adds no empty last line, so join_lines gives back a text
// that ends in one unchanged.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// An option line: "" stands for an empty argument, since blank lines are skipped.
std::string option_text(const std::string& option) { return option.empty() ? "\"\"" : option; }

}  // namespace

// Carriage returns and line feeds are written as escapes followed by a real line break, which is
// there for the reader only: the bytes "a\r\nb" become the lines "a\r", "\n" and "b". Since
// decode_readable skips real line breaks, the bytes still come back exactly.
std::string encode_readable(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        switch (c) {
            case '\x1b': text += "\\e"; break;
            case '\r': text += "\\r\n"; break;
            case '\n': text += "\\n\n"; break;
            case '\\': text += "\\\\"; break;
            default: {
                // Where char is signed, a byte such as 0xB0 would be negative and print as more
                // than two hex digits.
                const auto u = static_cast<unsigned char>(c);
                // "{{" is written with an escape so that no text is taken for a part's name.
                const bool opens_part = c == '{' && i + 1 < bytes.size() && bytes[i + 1] == '{';
                // The text "{{" comes out as "\x7B{", which no longer starts like a part's line
                // but decodes to the same two bytes.
                if (u < 32 || u > 126 || opens_part) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", u);
                    text += hex;
                } else {
                    text += c;
                }
            }
        }
    }
    return text;
}

std::string decode_readable(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Real line breaks are layout, never data; a line feed in the data is written as an
        // escape.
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
                // Here i is at the 'x', so the digits are at i + 1 and i + 2, and both must lie
                // inside the text.
                if (i + 2 >= text.size()) throw std::runtime_error("\\x needs two hex digits");
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default: throw std::runtime_error(std::string("unknown escape \\") + e);
        }
    }
    return bytes;
}

// A part is named after its file without the extension: "menu.bytes" is the part "menu". A
// directory that does not exist gives no parts and is no error, so sessions that use none need no
// directory.
GoldenParts load_golden_parts(const std::string& parts_dir) {
    GoldenParts parts;
    if (!std::filesystem::is_directory(parts_dir)) return parts;
    for (const auto& entry : std::filesystem::directory_iterator(parts_dir)) {
        if (entry.path().extension() != ".bytes") continue;
        parts[entry.path().stem().string()] = decode_readable(slurp(entry.path()));
    }
    return parts;
}

GoldenSession read_golden(const std::string& text, const GoldenParts& parts) {
    GoldenSession g;
    std::string section;  // the current section's header, without "== "
    std::vector<std::string> body;
    int line_number = 0;
    bool saw_script = false;
    bool saw_transcript = false;
    auto fail = [&](const std::string& why) {
        throw std::runtime_error("line " + std::to_string(line_number) + ": " + why);
    };
    // Stores the section gathered so far. It runs at each new header and once more after the last
    // line, because no header follows the final section. Before the first header there is nothing
    // to store.
    auto finish = [&]() {
        if (section.empty()) return;
        if (section == "options") {
            for (const std::string& line : body) {
                if (line.empty()) continue;
                g.options.push_back(line == "\"\"" ? std::string() : line);
            }
        } else if (starts_with(section, "door ")) {
            g.door = section.substr(5);
            for (const std::string& line : body) {
                if (!line.empty()) g.door_args.push_back(line == "\"\"" ? std::string() : line);
            }
        } else if (starts_with(section, "file ")) {
            g.files.emplace_back(section.substr(5), join_lines(body));
        } else if (section == "script") {
            g.script = body;
            saw_script = true;
        } else if (section == "transcript") {
            std::string bytes;
            std::string readable;
            for (const std::string& line : body) {
                // The length check keeps "{{}}" from being taken for a part with an empty name.
                // For "{{menu}}", 8 characters long, the name is the 4 characters from index 2.
                if (starts_with(line, "{{") && line.size() > 4 && line.compare(line.size() - 2, 2, "}}") == 0) {
                    const std::string name = line.substr(2, line.size() - 4);
                    const auto part = parts.find(name);
                    if (part == parts.end()) fail("no part named " + name + " in parts/");
                    // The text before the part is decoded first, or the part's bytes would land
                    // ahead of it.
                    bytes += decode_readable(readable);
                    readable.clear();
                    bytes += part->second;
                } else {
                    readable += line + "\n";
                }
            }
            g.transcript = bytes + decode_readable(readable);
            saw_transcript = true;
        } else if (section == "record") {
            g.record = join_lines(body);
        }
    };
    for (const std::string& line : split_lines(text)) {
        ++line_number;
        if (starts_with(line, "== ")) {
            finish();
            section = line.substr(3);
            body.clear();
            // The exit code stands in the header itself, so it is read at once and finish has no
            // case for it.
            if (starts_with(section, "exit ")) {
                try {
                    g.exit_code = std::stoi(section.substr(5));
                } catch (const std::exception&) {
                    fail("exit needs a number");
                }
            } else if (section != "options" && section != "script" && section != "transcript" &&
                       section != "record" && !starts_with(section, "file ") && !starts_with(section, "door ")) {
                fail("unknown section \"" + section + "\"");
            }
            continue;
        }
        if (section.empty()) {
            // Above the first section only blank lines and "#" lines may stand; they are kept so
            // that write_golden can put them back.
            if (!line.empty() && line[0] != '#') fail("text before the first section");
            g.heading += line + "\n";
            continue;
        }
        body.push_back(line);
    }
    finish();
    // Flags are used because a section that is present but empty is valid, and empty fields could
    // not tell it from one left out.
    if (!saw_script) throw std::runtime_error("no == script section");
    if (!saw_transcript) throw std::runtime_error("no == transcript section");
    return g;
}

// Empty options, an empty door and an absent record leave their sections out; script, exit and
// transcript are written every time, as read_golden insists on the script and the transcript.
std::string write_golden(const GoldenSession& g, const GoldenParts& parts) {
    std::string text = g.heading;
    for (const auto& [name, bytes] : g.files) text += "== file " + name + "\n" + bytes;
    if (!g.options.empty()) {
        text += "== options\n";
        for (const std::string& option : g.options) text += option_text(option) + "\n";
    }
    if (!g.door.empty()) {
        text += "== door " + g.door + "\n";
        for (const std::string& arg : g.door_args) text += option_text(arg) + "\n";
    }
    text += "== script\n" + join_lines(g.script);
    text += "== exit " + std::to_string(g.exit_code) + "\n";
    text += "== transcript\n";
    // The longest part that starts at a place wins; the bytes between parts are written readably.
    std::string pending;
    auto flush = [&]() {
        std::string readable = encode_readable(pending);
        // A part's name must start a line of its own. The added line break does not change the
        // bytes, since decoding skips it.
        if (!readable.empty() && readable.back() != '\n') readable += '\n';
        text += readable;
        pending.clear();
    };
    // With parts "ab" and "abc", the transcript "abcd" becomes "{{abc}}" and then "d". Bytes that
    // start no part collect in `pending` until the next part or the end.
    for (size_t at = 0; at < g.transcript.size();) {
        const std::pair<const std::string, std::string>* best = nullptr;
        for (const auto& part : parts) {
            // An empty part would match everywhere without moving `at` forward, and the loop would
            // not end. Near the end compare sees only the bytes that are left, so a longer part
            // does not match.
            if (part.second.empty() || g.transcript.compare(at, part.second.size(), part.second) != 0) continue;
            if (best == nullptr || part.second.size() > best->second.size()) best = &part;
        }
        if (best == nullptr) {
            pending += g.transcript[at++];
            continue;
        }
        // Writes the bytes that came before this part, to keep the transcript in order.
        flush();
        text += "{{" + best->first + "}}\n";
        at += best->second.size();
    }
    flush();
    if (g.record) text += "== record\n" + *g.record;
    return text;
}

}  // namespace testsupport
