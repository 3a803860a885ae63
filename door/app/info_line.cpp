/*
 * Measures the visible part of a line as read, then copies it with the system name put in. The
 * length and end flag that read_info_line works out are what build_shown_line takes; neither keeps
 * state between calls.
 */
#include "door/app/info_line.h"

#include <cstring>

#include "door/app/text_rules.h"

namespace app {

namespace {

// Must stay in upper case, since only the line's side is folded before comparing.
constexpr const char* kPlaceholder = "$SYSTEM";
constexpr size_t kPlaceholderLength = 7;

bool placeholder_at(const char* at, size_t left) {
    if (left < kPlaceholderLength) return false;
    for (size_t i = 0; i < kPlaceholderLength; ++i) {
        if (fold_upper(at[i]) != kPlaceholder[i]) return false;
    }
    return true;
}

}  // namespace

InfoLine read_info_line(const char* line, size_t read, bool file_ended) {
    InfoLine shown;
    const bool line_feed = read > 0 && line[read - 1] == '\n';
    const void* zero = std::memchr(line, '\0', read);
    if (zero != nullptr) {
        shown.length = static_cast<size_t>(static_cast<const char*>(zero) - line);
        shown.ends = true;
        // A line feed in last place means the whole line was read, leaving nothing to drop.
        shown.rest_dropped = !line_feed && !file_ended;
        return shown;
    }
    shown.length = line_feed ? read - 1 : read;
    shown.ends = line_feed || (file_ended && read > 0);
    return shown;
}

size_t build_shown_line(const char* line, size_t length, bool ends, const char* system_name,
                        char* out) {
    // Room is kept for the line end, so that a line cut to the room still ends.
    const size_t room = ends ? kShownLineRoom - 1 : kShownLineRoom;
    const size_t name_length = std::strlen(system_name);
    size_t used = 0;
    size_t at = 0;
    while (at < length && used < room) {
        if (placeholder_at(line + at, length - at)) {
            // With 250 of 254 characters used, a ten-letter name gives only its first 4.
            const size_t take = name_length < room - used ? name_length : room - used;
            std::memcpy(out + used, system_name, take);
            used += take;
            at += kPlaceholderLength;
        } else {
            out[used++] = line[at++];
        }
    }
    // At most 254 characters precede this, so the zero lands at index 255 at the latest.
    if (ends) out[used++] = '\r';
    out[used] = '\0';
    return used;
}

}  // namespace app
