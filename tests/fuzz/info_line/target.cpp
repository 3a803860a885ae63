// An information file's line on its way to the caller, over any bytes and any system name: the
// text ends at the line feed or a zero byte, and either ends the line; the shown line is that
// text with every "$system" (letters in any case) replaced by the name, cut to its room, its
// line end kept; the name put in is never scanned again.
//
// Input: the system name's length byte (up to 79) and bytes, a flag byte (bit 0: the file ended
// after this line), then the line as read (up to 254 characters).
#include <cstring>
#include <string>

#include "door/app/info_line.h"
#include "door/app/service_config.h"
#include "fuzz_input.h"

namespace {

bool placeholder_at(const std::string& text, size_t at) {
    static const char kUpper[] = "$SYSTEM";
    if (text.size() - at < 7) return false;
    for (size_t i = 0; i < 7; ++i) {
        char c = text[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kUpper[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    std::string name = input.bytes(input.byte() % (app::kSystemNameRoom + 1));
    name.resize(std::strlen(name.c_str()));
    const bool file_ended = (input.byte() & 1) != 0;
    const std::string read = input.bytes(app::kInfoLineRoom);

    char line[app::kInfoLineRoom + 1] = {};
    std::memcpy(line, read.data(), read.size());
    const app::InfoLine info = app::read_info_line(line, read.size(), file_ended);
    // The text stops at a zero byte or the line feed; a zero byte, a line feed or the file's end
    // ends the line; only a zero byte before the line's end has its rest dropped.
    const size_t zero = read.find('\0');
    const bool line_feed = !read.empty() && read.back() == '\n';
    const size_t expected_length =
        zero != std::string::npos ? zero : read.size() - (line_feed ? 1 : 0);
    FUZZ_CHECK(info.length == expected_length);
    FUZZ_CHECK(info.ends == (zero != std::string::npos || line_feed || (file_ended && !read.empty())));
    FUZZ_CHECK(info.rest_dropped == (zero != std::string::npos && !line_feed && !file_ended));

    char shown[app::kShownLineRoom + 1];
    const size_t shown_length = app::build_shown_line(line, info.length, info.ends, name.c_str(), shown);
    FUZZ_CHECK(shown_length <= app::kShownLineRoom && shown[shown_length] == '\0');

    const bool ends = info.ends;
    const std::string body = read.substr(0, info.length);
    std::string replaced;
    for (size_t at = 0; at < body.size();) {
        if (placeholder_at(body, at)) {
            replaced += name;
            at += 7;
        } else {
            replaced += body[at++];
        }
    }
    std::string expected = replaced.substr(0, ends ? app::kShownLineRoom - 1 : app::kShownLineRoom);
    if (ends) expected += '\r';
    FUZZ_CHECK(std::string(shown, shown_length) == expected);
    return 0;
}
