// The server's side of a WebSocket as a plain client reads it: whole frames taken off the front
// of what the socket has given so far. Header-only, so that the benches, which link none of the
// tests' libraries, read frames as the tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

struct WebSocketFrame {
    int opcode = 0;
    std::string payload;
};

// The first whole frame of `raw` (a server's: unmasked), taken off it; nothing while the frame
// has not all come.
inline std::optional<WebSocketFrame> take_websocket_frame(std::string& raw) {
    if (raw.size() < 2) return std::nullopt;
    const auto byte = [&raw](size_t i) { return static_cast<uint8_t>(raw[i]); };
    size_t length = byte(1) & 0x7f;
    size_t at = 2;
    if (length == 126) {
        if (raw.size() < 4) return std::nullopt;
        length = (size_t{byte(2)} << 8) | byte(3);
        at = 4;
    } else if (length == 127) {
        if (raw.size() < 10) return std::nullopt;
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
        at = 10;
    }
    if (raw.size() < at + length) return std::nullopt;
    WebSocketFrame frame{byte(0) & 0x0f, raw.substr(at, length)};
    raw.erase(0, at + length);
    return frame;
}

}  // namespace testsupport
