/*
 * Sends a zero-terminated text to the standard output descriptor, going on after partial writes
 * and interrupted calls.
 */
#include "door/platform/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

void write_standard_output(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, left);
        if (written < 0 && errno == EINTR) continue;
        // An error or a zero count drops the rest silently.
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace platform
