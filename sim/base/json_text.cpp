/*
 * Writes JSON text and reads one flat JSON object back, both resting on the same UTF-8 check.
 * Writer calls append to one string, and before_value, run ahead of keys and values, places the
 * commas from a stack with one flag per open container. Reading uses a single cursor over the
 * body: parse_flat_object walks the braces, keys and separators and leaves strings and values to
 * FlatReader. The first failure ends the parse, with its reason and byte position in `error`.
 */
#include "sim/base/json_text.h"

#include <cstdio>

namespace sim::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 character at text[i], or 0 when none begins there.
size_t utf8_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    if (b < 0x80) return 1;
    size_t n = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range, narrowed to refuse overlong forms and surrogates
    // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they fall
    // to the last branch along with stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // E0 80 80 would spell U+0000 in three bytes and ED A0 80 would be the surrogate U+D800;
        // both fail on their second byte. The F0 and F4 limits below likewise refuse overlong
        // four-byte forms and anything above F4 8F BF BF, which is U+10FFFF.
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below: a character cut off at the end of the text gives 0 instead of
    // a read past it.
    if (i + n > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return n;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8_length(text, i);
            // Only one byte is skipped, so a good character right after a broken one survives: E2
            // 82 followed by 'A' comes out as two replacements and then the A.
            if (n == 0) {
                out += kReplacement;
                ++i;
                continue;
            }
            const std::string_view character = text.substr(i, n);
            if (character == "\xE2\x80\xA8") {
                out += "\\u2028";
            } else if (character == "\xE2\x80\xA9") {
                out += "\\u2029";
            } else {
                out += character;
            }
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

// Settles the comma for whatever is written next. For {"a":1,"b":2} the key a finds the flag
// false, writes no comma and sets it; 1 returns early because its key has already been through
// here; b finds the flag true and writes the comma. At the top level the stack is empty and
// nothing is added.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_member_.empty()) {
        if (has_member_.back()) out_ += ',';
        has_member_.back() = true;
    }
}

Writer& Writer::begin_object() {
    // Before the push, since the comma and the flag belong to the enclosing container, not to the
    // one being opened.
    before_value();
    out_ += '{';
    has_member_.push_back(false);
    return *this;
}

Writer& Writer::end_object() {
    out_ += '}';
    has_member_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    has_member_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    has_member_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_quoted(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::number(int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::number(uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::string_or_null(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
}

std::string error_object(std::string_view message) {
    Writer w;
    w.begin_object().key("error").string(message).end_object();
    return w.take();
}

namespace {

// Reads the flat object's text front to back; `at` is the next byte.
struct FlatReader {
    std::string_view text;
    size_t at = 0;
    std::string& error;

    // Returns false so that a caller can fail and return in one statement. A later call replaces
    // the reason of an earlier one.
    bool fail(const std::string& why) {
        error = why + " at byte " + std::to_string(at);
        return false;
    }
    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    // Blanks are skipped even when `c` is not found, so a fail right after it reports the position
    // of the offending byte.
    bool take(char c) {
        blanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Leaves `at` alone on a mismatch, so several words can be tried in turn. What follows the
    // word is not looked at: `truex` passes here and fails in parse_flat_object, where a comma or
    // brace is due.
    bool literal(std::string_view word) {
        if (text.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(uint32_t& value) {
        if (at + 4 > text.size()) return fail("a short \\u escape");
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(text[at++]);
            if (h < 0) return fail("a bad \\u escape");
            value = value * 16 + static_cast<uint32_t>(h);
        }
        return true;
    }
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Appends the decoded text to `out`. Blanks may come before the opening quote; after it every
    // byte counts. On failure `out` may hold the part decoded so far.
    bool string(std::string& out) {
        if (!take('"')) return fail("a string expected");
        for (;;) {
            if (at >= text.size()) return fail("an unended string");
            const auto c = static_cast<uint8_t>(text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return fail("a control character in a string");
            if (c >= 0x80) {
                const size_t n = utf8_length(text, at);
                if (n == 0) return fail("text that is not UTF-8");
                out += text.substr(at, n);
                at += n;
                continue;
            }
            ++at;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at >= text.size()) return fail("an unended string");
            const char e = text[at++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // A low half is refused here because a valid one is consumed together with its
                    // high half below.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a lone surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low = 0;
                        // The low half must follow at once as another escape. hex4 may already
                        // have set its own reason; the fail below overwrites it.
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                            return fail("a lone surrogate");
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (cp == 0) return fail("a zero character");
                    append_utf8(out, cp);
                    break;
                }
                default: return fail("a bad escape");
            }
        }
    }
    bool number(int64_t& value) {
        const size_t start = at;
        const bool negative = at < text.size() && text[at] == '-';
        if (negative) ++at;
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return fail("a value expected");
        // A lone 0 passes, and so does -0, which reads as 0; 007 does not.
        if (text[at] == '0' && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') {
            return fail("a number with a leading zero");
        }
        uint64_t magnitude = 0;
        // The negative side reaches one further: 9223372036854775808 fits only with a minus sign.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            const auto digit = static_cast<uint64_t>(text[at] - '0');
            // Tests before multiplying, so the magnitude cannot wrap. Without a sign,
            // 922337203685477580 may still take a 7, but for an 8 the right side drops to
            // 922337203685477579 and the number is refused.
            if (magnitude > (limit - digit) / 10) {
                // Back to the first character, sign included, so the error points at the number
                // and not at the digit that broke the limit.
                at = start;
                return fail("a number out of range");
            }
            magnitude = magnitude * 10 + digit;
            ++at;
        }
        if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) {
            return fail("a number that is not whole");
        }
        // The negation is done unsigned, where it is defined for 2^63 as well; that magnitude
        // becomes the lowest int64_t.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    bool value(FlatValue& v) {
        blanks();
        if (at >= text.size()) return fail("a value expected");
        const char c = text[at];
        if (c == '"') {
            v.kind = FlatValue::Kind::String;
            return string(v.text);
        }
        if (c == '{' || c == '[') return fail("a nested value");
        if (literal("true")) {
            v.kind = FlatValue::Kind::Boolean;
            v.flag = true;
            return true;
        }
        if (literal("false")) {
            v.kind = FlatValue::Kind::Boolean;
            return true;
        }
        if (literal("null")) {
            v.kind = FlatValue::Kind::Null;
            return true;
        }
        // Whatever is left is tried as a number, so an unknown word such as `maybe` fails there
        // with "a value expected".
        v.kind = FlatValue::Kind::Number;
        return number(v.number);
    }
};

}  // namespace

std::optional<FlatObject> parse_flat_object(std::string_view body, std::string& error) {
    if (body.size() > kFlatBodyMax) {
        error = "a body longer than " + std::to_string(kFlatBodyMax) + " bytes";
        return std::nullopt;
    }
    FlatReader r{body, 0, error};
    FlatObject object;
    if (!r.take('{')) {
        r.fail("an object expected");
        return std::nullopt;
    }
    if (!r.take('}')) {
        for (;;) {
            std::string name;
            FlatValue v;
            r.blanks();
            if (!r.string(name)) return std::nullopt;
            if (!r.take(':')) {
                r.fail("':' expected");
                return std::nullopt;
            }
            if (!r.value(v)) return std::nullopt;
            if (!object.emplace(std::move(name), std::move(v)).second) {
                r.fail("a repeated key");
                return std::nullopt;
            }
            // The next turn demands a string, which is how the trailing comma in {"a":1,} is
            // refused.
            if (r.take(',')) continue;
            if (r.take('}')) break;
            r.fail("',' or '}' expected");
            return std::nullopt;
        }
    }
    r.blanks();
    if (r.at != body.size()) {
        r.fail("text after the object");
        return std::nullopt;
    }
    return object;
}

}  // namespace sim::json
