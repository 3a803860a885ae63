#include "app/info_line.h"

#include <cstring>

#include "app/text_rules.h"

namespace app {

namespace {

// Must stay in capitals, as only the line's side is folded before comparing.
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

size_t end_info_line(char* line, size_t length, bool file_ended) {
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\r';
    } else if (file_ended && length > 0 && length < kInfoLineRoom) {
        line[length++] = '\r';
        line[length] = '\0';
    }
    return length;
}

size_t build_shown_line(const char* line, size_t length, const char* system_name, char* out) {
    // The line end is set aside first, so that a line cut to the room still ends.
    const bool ends = length > 0 && line[length - 1] == '\r';
    const size_t body = ends ? length - 1 : length;
    const size_t room = ends ? kShownLineRoom - 1 : kShownLineRoom;
    const size_t name_length = std::strlen(system_name);
    size_t used = 0;
    size_t at = 0;
    while (at < body && used < room) {
        if (placeholder_at(line + at, body - at)) {
            const size_t take = name_length < room - used ? name_length : room - used;
            std::memcpy(out + used, system_name, take);
            used += take;
            at += kPlaceholderLength;
        } else {
            out[used++] = line[at++];
        }
    }
    if (ends) out[used++] = '\r';
    out[used] = '\0';
    return used;
}

}  // namespace app
