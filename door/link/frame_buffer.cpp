#include "door/link/frame_buffer.h"

#include <cstdio>

namespace host {

size_t format_frame_text(const char* format, va_list args) {
    const int formatted = std::vsnprintf(frame_text(), kFrameTextRoom, format, args);
    if (formatted >= 0) return static_cast<size_t>(formatted);
    frame_text()[0] = '\0';
    return 0;
}

}  // namespace host
