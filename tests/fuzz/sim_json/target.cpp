// The console's JSON, fed any bytes: a body a browser or a script posts is read or refused
// without reading past it, and whatever text the writer is given comes out as a JSON string
// that reads back as that text (malformed UTF-8 mended to U+FFFD first).
//
// Input: the bytes of a request body, whole.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "sim/base/json_text.h"

namespace {

// The text as the writer mends it: the string read back out of a one-member object (the text
// itself where that object is longer than the reader takes).
std::string read_back(const std::string& text) {
    const std::string wrapped = "{\"k\":" + sim::json::quoted(text) + "}";
    if (wrapped.size() > sim::json::kFlatBodyMax) return text;
    std::string error;
    const auto object = sim::json::parse_flat_object(wrapped, error);
    FUZZ_CHECK(object.has_value() || text.find('\0') != std::string::npos);
    return object ? object->at("k").text : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto object = sim::json::parse_flat_object(body, error);
    FUZZ_CHECK(object.has_value() == error.empty());
    if (object) {
        FUZZ_CHECK(body.size() <= sim::json::kFlatBodyMax);
        for (const auto& [name, value] : *object) {
            // Valid UTF-8 without U+0000 reads back unchanged.
            FUZZ_CHECK(read_back(name) == name);
            if (value.kind == sim::json::FlatValue::Kind::String) FUZZ_CHECK(read_back(value.text) == value.text);
        }
    }
    // Any bytes: the writer's string is one the reader takes, and writing it again changes nothing.
    if (body.find('\0') == std::string::npos) {
        const std::string mended = read_back(body);
        FUZZ_CHECK(read_back(mended) == mended);
    }
    return 0;
}
