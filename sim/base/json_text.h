// JSON text for the sysop's console: a writer that always yields valid UTF-8 JSON, and a reader of
// the small flat objects its forms post. Text that comes from the door's files is CP437 and is
// turned to UTF-8 before it reaches the writer (sim/terminal/cp437.h); the writer never trusts its
// input to be well-formed all the same, since a file can hold anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::json {

// `text` as a JSON string, quotes included. Quote, backslash and every control character are
// escaped; a byte that does not begin or continue a well-formed UTF-8 character (an overlong form,
// a surrogate, a stray continuation) becomes U+FFFD, so the result is valid UTF-8 whatever came in.
// U+2028 and U+2029 are escaped too: a script that pastes the text into its own source survives.
std::string quoted(std::string_view text);

// Whether the text is well-formed UTF-8 throughout, by the same rule.
bool is_utf8(std::string_view text);

// Builds one JSON value front to back; commas and colons are placed by the writer. A key is
// given before each member of an object. The calls must nest properly: the writer does not
// check, since every caller is this program's own code.
class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& string(std::string_view text);
    Writer& number(int64_t value);
    Writer& number(uint64_t value);
    Writer& number(int value) { return number(static_cast<int64_t>(value)); }
    Writer& number(unsigned value) { return number(static_cast<uint64_t>(value)); }
    Writer& boolean(bool value);
    Writer& null();
    // A string, or null when there is none.
    Writer& string_or_null(const std::optional<std::string>& text);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    std::string out_;
    // One entry per open object or array: whether a member has been written in it yet.
    std::vector<bool> has_member_;
    bool after_key_ = false;
};

// `{"error":"<message>"}`.
std::string error_object(std::string_view message);

// A member of a flat object: a string, a whole number, true/false or null.
struct FlatValue {
    enum class Kind { String, Number, Boolean, Null } kind = Kind::Null;
    std::string text;    // String: the decoded UTF-8 text
    int64_t number = 0;  // Number
    bool flag = false;   // Boolean
};
using FlatObject = std::map<std::string, FlatValue>;

// The longest body the reader takes: a form's name and password with room to spare. A body is
// caller-controlled; anything longer is refused before it is looked at.
constexpr size_t kFlatBodyMax = 4096;

// Reads one JSON object whose members are strings, whole numbers (within 64 bits), booleans or
// null, nothing nested. Refuses (with the reason in `error`) a longer body, a nested value, a
// fraction or exponent, a repeated key, a string that is not valid UTF-8 or holds U+0000, and
// anything after the object but blanks.
std::optional<FlatObject> parse_flat_object(std::string_view body, std::string& error);

}  // namespace sim::json
