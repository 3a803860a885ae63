// Bounded text helpers for the host link: every copy into a frame or a record names its room.
#pragma once

#include <cstddef>

namespace host {

// Length of `text`, but never looks past `max` bytes: texts that come from the host's side may
// lack their zero.
inline size_t bounded_length(const char* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    return n;
}

// Copies at most room - 1 characters and zero-terminates; returns the length copied.
inline size_t copy_bounded(char* dest, size_t room, const char* source) {
    if (room == 0) return 0;
    const size_t n = bounded_length(source, room - 1);
    for (size_t i = 0; i < n; ++i) dest[i] = source[i];
    dest[n] = '\0';
    return n;
}

}  // namespace host
