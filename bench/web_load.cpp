// A load client for marrick-sim's browser front: N callers at once on its WebSocket endpoint /ws,
// each a plain RFC 6455 client over a socket (its frames masked, as a client's must be), logging
// in as "Load NN" at the host's own login dialogue, then the calls of load_calls.h.
//
//   web_load PORT CALLERS sessions|redeem COUNT PASSWORD [BASE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "load_calls.h"
#include "websocket_frames.h"

namespace {

class Line {
public:
    explicit Line(int port) {
        ok_ = load::connect_loopback(port, fd_);
        if (!ok_) return;
        // The page's own origin, as a browser on the page sends it.
        const std::string host = "127.0.0.1:" + std::to_string(port);
        send_raw("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        size_t end = std::string::npos;
        const load::Clock::time_point deadline = load::Clock::now() + load::kPatience;
        while (ok_ && (end = raw_.find("\r\n\r\n")) == std::string::npos) ok_ = receive(deadline);
        if (!ok_) return;
        ok_ = raw_.compare(0, 12, "HTTP/1.1 101") == 0;
        raw_.erase(0, end + 4);
    }
    ~Line() { close(fd_); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    bool ok() const { return ok_; }

    // One keys message (its first byte 0, as the page's) of the line and the Enter a browser's
    // terminal sends.
    void send_line(const std::string& text) {
        const std::string payload = std::string(1, '\0') + text + "\r";
        std::string frame(1, static_cast<char>(0x81));
        const unsigned char mask[4] = {0x5a, 0x3c, 0x96, 0x0f};
        frame += static_cast<char>(0x80 | payload.size());  // a line of the bench's is under 126 bytes
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        send_raw(frame);
    }
    bool wait_for(const std::string& text) {
        const load::Clock::time_point deadline = load::Clock::now() + load::kPatience;
        for (;;) {
            take_frames();
            if (load::take_through(seen_, text)) return true;
            if (!ok_ || closed_ || !receive(deadline)) return ok_ = false;
        }
    }
    bool wait_closed() {
        const load::Clock::time_point deadline = load::Clock::now() + load::kPatience;
        while (!closed_ && ok_ && receive(deadline)) take_frames();
        return closed_ || !ok_;
    }
    bool log_in(const std::string& name, const std::string& password) {
        return wait_for("User name: ") && (send_line(name), wait_for("Password: ")) &&
               (send_line(password), wait_for("Enter Option: "));
    }

private:
    void send_raw(const std::string& bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) ok_ = false;
    }
    // More of the server's bytes; false at its close or the deadline.
    bool receive(load::Clock::time_point deadline) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - load::Clock::now()).count();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[8192];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        raw_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // The server's whole frames (unmasked), their data to `seen_`; a close frame ends the call.
    void take_frames() {
        while (const std::optional<testsupport::WebSocketFrame> frame = testsupport::take_websocket_frame(raw_)) {
            if (frame->opcode == 0x0 || frame->opcode == 0x1 || frame->opcode == 0x2) seen_ += frame->payload;
            if (frame->opcode == 0x8) closed_ = true;
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    std::string raw_;
    std::string seen_;
};

}  // namespace

int main(int argc, char** argv) { return load::main_of<Line>(argc, argv, "web_load"); }
