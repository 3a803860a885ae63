// marrick-sim's browser front through a plain WebSocket client on 127.0.0.1, beside the telnet
// listener on the same host: a whole call, the origin a call may come from, the paths served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using Clock = std::chrono::steady_clock;

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `done` says so or the peer closes; false after `patience`.
template <typename Done>
bool read_until(int fd, std::string& got, Done done, std::chrono::seconds patience = std::chrono::seconds(30)) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (!done(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return done(got);
        got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// One HTTP request's whole answer (the server closes or says its length).
std::string http_get(int port, const std::string& path) {
    const int fd = connect_to(port);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    read_until(fd, got, [](const std::string&) { return false; }, std::chrono::seconds(10));
    close(fd);
    return got;
}

// A WebSocket client as small as the test needs: its messages masked, as a client's must be; the
// server's unmasked frames taken apart into their payloads.
class WebCaller {
public:
    WebCaller(int port, const std::string& origin) {
        fd_ = connect_to(port);
        std::string request = "GET /ws?rows=30 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!origin.empty()) request += "Origin: " + origin + "\r\n";
        request += "\r\n";
        send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        read_until(fd_, raw_, [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
        const size_t end = raw_.find("\r\n\r\n");
        status_ = raw_.substr(0, raw_.find("\r\n"));
        raw_ = end == std::string::npos ? std::string() : raw_.substr(end + 4);
    }
    ~WebCaller() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& status() const { return status_; }

    void send_text(const std::string& text, uint8_t opcode = 0x1) {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else if (text.size() < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xff);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(text.size()) >> (8 * i)) & 0xff);
        }
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
        send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    // Waits for `text` in the payloads of the server's messages since the last wait.
    std::string wait_for(const std::string& text) {
        const bool found = read_until(fd_, raw_, [&](const std::string&) {
            take_frames();
            return text_.find(text, seen_) != std::string::npos;
        });
        EXPECT_TRUE(found) << "waited for: " << text << "\nsaw: " << text_.substr(seen_);
        const size_t end = found ? text_.find(text, seen_) + text.size() : text_.size();
        std::string got = text_.substr(seen_, end - seen_);
        seen_ = end;
        return got;
    }
    // Whether the server closes the connection within the test's patience.
    bool wait_closed() {
        char buffer[4096];
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return true;
        }
        return false;
    }
    const std::string& text() const { return text_; }

private:
    void take_frames() {
        for (;;) {
            if (raw_.size() < 2) return;
            const auto byte = [this](size_t i) { return static_cast<uint8_t>(raw_[i]); };
            size_t length = byte(1) & 0x7f, at = 2;
            if (length == 126) {
                if (raw_.size() < 4) return;
                length = (size_t{byte(2)} << 8) | byte(3);
                at = 4;
            } else if (length == 127) {
                if (raw_.size() < 10) return;
                length = 0;
                for (size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
                at = 10;
            }
            if (raw_.size() < at + length) return;
            if ((byte(0) & 0x0f) == 0x2 || (byte(0) & 0x0f) == 0x0) text_ += raw_.substr(at, length);
            raw_.erase(0, at + length);
        }
    }

    int fd_ = -1;
    std::string status_;
    std::string raw_;
    std::string text_;
    size_t seen_ = 0;
};

std::string stored_record(const testsupport::ScratchDir& node, const std::string& name) {
    return testsupport::run_process(testsupport::marrick_sim_path(), {"user", "show", name, "--dir", node.dir()}, "",
                                    30)
        .out;
}

TEST(WebFront, AWholeCallRegistersRedeemsAndLeaves) {
    testsupport::ScratchDir node;
    set_up_node(node);
    Host host(node, {"--web", "127.0.0.1:0", "--strict"});
    ASSERT_NE(host.web_port(), 0);
    {
        WebCaller ann(host.web_port(), "http://127.0.0.1:" + std::to_string(host.web_port()));
        ASSERT_NE(ann.status().find(" 101 "), std::string::npos) << ann.status();
        ann.wait_for("User name: ");
        ann.send_text("NEW\r");
        ann.wait_for("Choose a user name: ");
        ann.send_text("Ann Web\r");
        ann.wait_for("Choose a password: ");
        ann.send_text("webpass1\r");
        ann.wait_for("Password again: ");
        ann.send_text("webpass1\r");
        ann.wait_for("Enter Option: ");
        ann.send_text("R\r", 0x2);  // keys come in binary messages too
        ann.wait_for("Enter your code or 'quit': ");
        ann.send_text("ABC-12-345\r");
        ann.wait_for("Updated your account:");
        ann.wait_for("Enter Option: ");
        ann.send_text("X\r");
        ann.wait_for("Goodbye from Marrick BBS.");
        EXPECT_TRUE(ann.wait_closed());
        EXPECT_EQ(ann.text().find("webpass1"), std::string::npos);  // the password is not echoed
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_EQ(node.read("tollex.dup"), "ABC-12-345\r\n");
    EXPECT_NE(stored_record(node, "Ann Web").find("credits=500\n"), std::string::npos) << stored_record(node, "Ann Web");
    const std::string log = node.read("activity.log");
    for (const char* line : {"web: connect from 127.0.0.1:", "web: new account Ann Web", "web: login Ann Web\n",
                             "web: connection closed\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("webpass1"), std::string::npos);
}

TEST(WebFront, AForeignOriginAPathOutAndAHugeMessageAreRefused) {
    testsupport::ScratchDir node;
    set_up_node(node);
    Host host(node, {"--web", "127.0.0.1:0", "--web-origin", "https://bbs.example"});
    ASSERT_NE(host.web_port(), 0);
    {
        WebCaller foreign(host.web_port(), "https://evil.example");
        EXPECT_EQ(foreign.status().find(" 101 "), std::string::npos) << foreign.status();
        WebCaller listed(host.web_port(), "https://bbs.example");
        EXPECT_NE(listed.status().find(" 101 "), std::string::npos) << listed.status();
        listed.wait_for("User name: ");
        // A message past the bound closes that connection; the other caller is served on.
        WebCaller huge(host.web_port(), "");
        huge.wait_for("User name: ");
        huge.send_text(std::string(1024 * 1024, 'a'));
        EXPECT_TRUE(huge.wait_closed());
        listed.send_text("nobody\r");
        listed.wait_for("Password: ");
    }
    // The page and its own files, each with the policy that lets only them run; nothing else.
    for (const char* path : {"/", "/xterm.js", "/terminal.js"}) {
        const std::string page = http_get(host.web_port(), path);
        EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << path << page.substr(0, 200);
        EXPECT_NE(page.find("script-src 'self';"), std::string::npos) << path;
        EXPECT_NE(page.find("connect-src 'self';"), std::string::npos) << path;
    }
    EXPECT_NE(http_get(host.web_port(), "/").find("<script src=\"xterm.js\">"), std::string::npos);
    for (const char* path : {"/../README.md", "/%2e%2e/README.md", "/ws/../../CMakeLists.txt", "/web/index.html",
                             "/index.html/", "/package-lock.json"}) {
        EXPECT_EQ(http_get(host.web_port(), path).rfind("HTTP/1.1 404", 0), 0u) << path;
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// Browser-less callers at once, each redeeming its own code: every code is filed, logged and
// credited once.
TEST(WebFront, ThirtyTwoCallersRedeemAtOnce) {
    constexpr int kCallers = 32;
    testsupport::ScratchDir node;
    set_up_node(node);
    std::string list = std::to_string(kCallers) + "\r\n";
    const auto code_of = [](int i) { return "WEB-00-" + std::to_string(100 + i); };
    for (int i = 0; i < kCallers; ++i) list += code_of(i) + "\r\n";
    node.write("tollex.dat", list);
    add_callers(node, kCallers, "password1");
    Host host(node, {"--web", "127.0.0.1:0", "--nodes", std::to_string(kCallers), "--strict"});
    ASSERT_NE(host.web_port(), 0);
    std::vector<std::thread> calls;
    std::vector<int> updated(kCallers, 0);
    for (int i = 0; i < kCallers; ++i) {
        calls.emplace_back([&, i] {
            WebCaller c(host.web_port(), "");
            c.wait_for("User name: ");
            c.send_text(caller_name(i) + "\r");
            c.wait_for("Password: ");
            c.send_text("password1\r");
            c.wait_for("Enter Option: ");
            c.send_text("R\r");
            c.wait_for("Enter your code or 'quit': ");
            c.send_text(code_of(i) + "\r");
            updated[static_cast<size_t>(i)] = c.wait_for("Enter Option: ").find("Updated your account:") != std::string::npos;
            c.send_text("X\r");
            c.wait_for("Goodbye from Marrick BBS.");
        });
    }
    for (std::thread& t : calls) t.join();
    EXPECT_EQ(host.stop(), 130) << host.err();
    std::set<std::string> filed;
    const std::string dup = node.read("tollex.dup");
    for (size_t at = 0; at < dup.size();) {
        const size_t end = dup.find("\r\n", at);
        if (end == std::string::npos) break;
        filed.insert(dup.substr(at, end - at));
        at = end + 2;
    }
    std::set<std::string> expected;
    for (int i = 0; i < kCallers; ++i) {
        expected.insert(code_of(i));
        EXPECT_TRUE(updated[static_cast<size_t>(i)]) << caller_name(i);
        EXPECT_NE(stored_record(node, caller_name(i)).find("credits=500\n"), std::string::npos) << caller_name(i);
    }
    EXPECT_EQ(filed, expected);
    EXPECT_EQ(testsupport::count(dup, "\r\n"), static_cast<size_t>(kCallers));
}

}  // namespace
