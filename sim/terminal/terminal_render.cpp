#include "sim/terminal/terminal_render.h"

#include <cstdlib>
#include <vector>

#include "sim/terminal/cp437.h"

namespace sim {

namespace {

constexpr uint8_t kEscape = 27;
// Parameters of any sequence a door sends are a few numbers; one that runs on this long is not
// a sequence, and is dropped rather than let through in pieces.
constexpr size_t kMaxSequence = 32;
// A line is kept for redrawing; a door's line is far shorter.
constexpr size_t kMaxLine = 1024;
// The attributes in force are a few sequences since the last reset; a door that sets them again
// and again without one is drawn again with only its latest.
constexpr size_t kMaxAttributes = 256;

bool keeps_raw(uint8_t byte) { return byte == '\r' || byte == '\n' || byte == 8 || byte == 7 || byte == '\t'; }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool names_utf8(const char* value) {
    std::string upper;
    for (const char* p = value; *p != '\0'; ++p) upper += fold(*p);
    return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

// Parameters without a private marker: digits and separators only.
bool plain_parameters(std::string_view parameters) {
    for (const char c : parameters) {
        if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
    }
    return true;
}

std::string_view first_parameter(std::string_view parameters) { return parameters.substr(0, parameters.find(';')); }

// The number a parameter gives (an empty one: 0); a number past any screen's size counts as huge.
int parameter_value(std::string_view parameter) {
    int value = 0;
    for (const char c : parameter) {
        if (c < '0' || c > '9') break;
        value = value > 100000 ? value : value * 10 + (c - '0');
    }
    return value;
}

// An attribute sequence as the terminal gets it. When painting, a reset (0, or an empty
// parameter) also sets the PC's light grey on black, and the terminal's default colours (39, 49)
// are the PC's; the parameters of an indexed or direct colour (38 and 48 with 5 or 2) are not
// taken for resets. `resets`: the sequence sets every attribute, whatever came before it.
std::string attribute_sequence(std::string_view parameters, bool paints, bool& resets) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t end = parameters.find(';', at);
        parts.push_back(parameters.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    resets = false;
    std::string out = "\x1b[";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (i > 0) out += ';';
        size_t colour_parts = 0;
        if (part == "38" || part == "48") {
            if (i + 1 < parts.size() && parts[i + 1] == "5") colour_parts = 2;
            if (i + 1 < parts.size() && parts[i + 1] == "2") colour_parts = 4;
        }
        if (colour_parts > 0) {
            out += part;
            for (size_t k = 0; k < colour_parts && i + 1 < parts.size(); ++k) {
                out += ';';
                out += parts[++i];
            }
            continue;
        }
        const bool reset = part.find_first_not_of('0') == std::string_view::npos;
        if (reset) resets = true;
        if (paints && reset) {
            out += "0;37;40";
        } else if (paints && part == "39") {
            out += "37";
        } else if (paints && part == "49") {
            out += "40";
        } else {
            out += part;
        }
    }
    return out + "m";
}

}  // namespace

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return names_utf8(value);
    }
    return false;
}

void TerminalRender::text_byte(uint8_t byte, std::string& out) {
    if (byte >= 32 && byte < 127) {
        out += static_cast<char>(byte);
    } else if (keeps_raw(byte)) {
        out += static_cast<char>(byte);
    } else if (byte == 0) {
        // NUL is a terminal's padding: it shows nothing.
    } else if (utf8_) {
        out += cp437::to_utf8(byte);
    } else if (byte >= 128) {
        out += static_cast<char>(byte);
    }
}

TerminalRender::TerminalRender(bool utf8) : utf8_(utf8), paints_(utf8) {
    if (paints_) attributes_ = kPcColours;
    line_attributes_ = attributes_;
}

void TerminalRender::keep_bottom_row(int rows, std::string redraw) {
    kept_rows_ = rows > 1 ? rows : 0;
    bottom_redraw_ = kept_rows_ > 0 ? std::move(redraw) : std::string();
}

std::string TerminalRender::stop_painting() {
    const bool painted = paints_ && started_;
    paints_ = false;
    return painted ? "\x1b[0m" : "";
}

void TerminalRender::finish_sequence(std::string& out) {
    const char final_byte = sequence_.back();
    const std::string_view parameters = std::string_view(sequence_).substr(2, sequence_.size() - 3);
    const bool plain = plain_parameters(parameters);
    std::string shown;
    bool clears = false;
    bool erases_bottom_row = false;
    if (plain && final_byte == 'm') {
        bool resets = false;
        shown = attribute_sequence(parameters, paints_, resets);
        if (resets || attributes_.size() + shown.size() > kMaxAttributes) {
            attributes_ = resets ? shown : (paints_ ? std::string(kPcColours) : std::string()) + shown;
        } else {
            attributes_ += shown;
        }
    } else if (plain && final_byte == 'J') {
        const int how = parameter_value(first_parameter(parameters));
        clears = how == 2;
        // All but "from the top to the cursor" reach the bottom row.
        erases_bottom_row = how == 0 || how == 2 || how == 3;
        shown = sequence_;
    } else if (plain && (final_byte == 'H' || final_byte == 'f') && kept_rows_ > 0 &&
               parameter_value(first_parameter(parameters)) >= kept_rows_) {
        const size_t row_end = parameters.find(';');
        shown = "\x1b[" + std::to_string(kept_rows_ - 1) +
                std::string(row_end == std::string_view::npos ? std::string_view() : parameters.substr(row_end)) +
                final_byte;
    } else {
        shown = sequence_;
    }
    out += shown;
    if (clears) {
        // A BBS terminal's clear screen puts the cursor home; a Linux terminal's leaves it where
        // it was, so the next screen would be drawn far down.
        out += "\x1b[H";
        line_.clear();
        line_attributes_ = attributes_;
    } else if (line_.size() < kMaxLine) {
        line_ += shown;
    }
    if (erases_bottom_row && kept_rows_ > 0) out += bottom_redraw_;
    sequence_.clear();
    state_ = State::Text;
}

std::string TerminalRender::render(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 16);
    if (paints_ && !started_ && !bytes.empty()) out += kPcColours;
    if (!bytes.empty()) started_ = true;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        switch (state_) {
            case State::Escape:
                if (byte == '[') {
                    sequence_ = "\x1b[";
                    state_ = State::Sequence;
                    continue;
                }
                // Only CSI sequences were an ANSI terminal's: a lone escape shows nothing.
                state_ = State::Text;
                break;
            case State::Sequence:
                if (byte >= 0x20 && byte <= 0x3F) {
                    if (sequence_.size() < kMaxSequence) {
                        sequence_ += c;
                    } else {
                        sequence_.clear();
                        state_ = State::Overlong;
                    }
                    continue;
                }
                if (byte >= 0x40 && byte <= 0x7E) {
                    sequence_ += c;
                    finish_sequence(out);
                    continue;
                }
                // Broken off by a control byte: dropped, and the byte is text again.
                sequence_.clear();
                state_ = State::Text;
                break;
            case State::Overlong:
                if (byte >= 0x20 && byte <= 0x3F) continue;
                state_ = State::Text;
                if (byte >= 0x40 && byte <= 0x7E) continue;
                break;
            case State::Text:
                break;
        }
        if (byte == kEscape) {
            state_ = State::Escape;
            continue;
        }
        const size_t before = out.size();
        text_byte(byte, out);
        if (byte == '\n') {
            line_.clear();
            line_attributes_ = attributes_;
        } else if (line_.size() < kMaxLine) {
            line_.append(out, before, std::string::npos);
        }
    }
    return out;
}

}  // namespace sim
