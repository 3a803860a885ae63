// marrick-sim's browser front through a plain WebSocket client on 127.0.0.1, beside the telnet
// listener on the same host: a whole call, the origin a call may come from, the paths served, the
// window, the keys' code page, a password retyped before its refusal is shown, callers that stop
// reading or drop, TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/session/fixtures.h"
#include "console_client.h"
#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"
#include "websocket_frames.h"

namespace {

using namespace telnettest;
using Clock = std::chrono::steady_clock;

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
std::string http_get(int port, const std::string& path, const std::string& host = "127.0.0.1",
                     const std::string& method = "GET") {
    const int fd = consoletest::connect_from(port);
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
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
    WebCaller(int port, const std::string& origin, int receive_buffer = 0)
        : WebCaller(consoletest::connect_from(port, "127.0.0.1", receive_buffer), port, origin) {}
    // Over a stream already open to the host's port (a TLS client's other end); `host`: the Host
    // it asks for (empty: 127.0.0.1:PORT).
    WebCaller(int fd, int port, const std::string& origin, const std::string& host = "") : fd_(fd) {
        std::string request = "GET /ws?rows=30 HTTP/1.1\r\nHost: " +
                              (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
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

    // One frame, masked as a client's must be unless `masked` says otherwise.
    void send_frame(const std::string& payload, uint8_t opcode = 0x2, bool masked = true) {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        const char mask_bit = masked ? static_cast<char>(0x80) : 0;
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        if (payload.size() < 126) {
            frame += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
        } else if (payload.size() < 65536) {
            frame += static_cast<char>(mask_bit | 126);
            frame += static_cast<char>(payload.size() >> 8);
            frame += static_cast<char>(payload.size() & 0xff);
        } else {
            frame += static_cast<char>(mask_bit | 127);
            for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xff);
        }
        if (masked) frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ (masked ? mask[i % 4] : 0));
        send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    // The caller's keys, as the page sends them: a keys message.
    void send_keys(const std::string& keys, uint8_t opcode = 0x2) { send_frame(std::string(1, '\0') + keys, opcode); }
    // A window message: its rows and 80 columns.
    void send_window(uint16_t rows) {
        send_frame(std::string{'\x01', static_cast<char>(rows >> 8), static_cast<char>(rows & 0xff), 0, 80});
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
            raw_.append(buffer, static_cast<size_t>(n));
            // A close is answered, as a browser answers it, so the server need not wait for it.
            if (close_code() != 0 && !close_answered_) {
                close_answered_ = true;
                send_frame(std::string{static_cast<char>(close_code_ >> 8), static_cast<char>(close_code_ & 0xff)}, 0x8);
            }
        }
        return false;
    }
    const std::string& text() const { return text_; }
    // The code of the server's close frame, once wait_for() or wait_closed() has read it (0: none).
    int close_code() {
        take_frames();
        return close_code_;
    }
    // Gone at once, with no close handshake: a reset, as a browser whose machine fell away.
    void drop() {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
    }

private:
    void take_frames() {
        while (const std::optional<testsupport::WebSocketFrame> frame = testsupport::take_websocket_frame(raw_)) {
            const std::string& data = frame->payload;
            if (frame->opcode == 0x2 || frame->opcode == 0x0) text_ += data;
            if (frame->opcode == 0x8 && data.size() >= 2) {
                close_code_ = (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]);
            }
        }
    }

    int fd_ = -1;
    std::string status_;
    std::string raw_;
    std::string text_;
    size_t seen_ = 0;
    int close_code_ = 0;
    bool close_answered_ = false;
};

std::string stored_record(const testsupport::ScratchDir& node, const std::string& name) {
    return testsupport::run_process(testsupport::marrick_sim_path(), {"user", "show", name, "--dir", node.dir()}, "",
                                    30)
        .out;
}

TEST(WebFront, AWholeCallRegistersRedeemsAndLeaves) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    Host host(node, {"--web", "127.0.0.1:0", "--strict"});
    ASSERT_NE(host.web_port(), 0);
    {
        WebCaller ann(host.web_port(), "http://127.0.0.1:" + std::to_string(host.web_port()));
        ASSERT_NE(ann.status().find(" 101 "), std::string::npos) << ann.status();
        ann.wait_for("User name: ");
        ann.send_keys("NEW\r");
        ann.wait_for("Choose a user name: ");
        ann.send_keys("Ann Web\r");
        ann.wait_for("Choose a password: ");
        ann.send_keys("webpass1\r");
        ann.wait_for("Password again: ");
        ann.send_keys("webpass1\r");
        ann.wait_for("Enter Option: ");
        ann.send_keys("R\r", 0x1);  // keys come in text messages too
        ann.wait_for("Enter your code or 'quit': ");
        ann.send_keys("ABC-12-345\r");
        ann.wait_for("Updated your account:");
        ann.wait_for("Enter Option: ");
        ann.send_keys("X\r");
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
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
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
        huge.send_keys(std::string(1024 * 1024, 'a'));
        EXPECT_TRUE(huge.wait_closed());
        listed.send_keys("nobody\r");
        listed.wait_for("Password: ");
    }
    // The page and its own files, each with the policy that lets only them run; nothing else.
    for (const char* path : {"/", "/xterm.js", "/terminal.js", "/favicon.svg", "/favicon.ico"}) {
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

// The host answers only a name it serves: its address by number, localhost (it listens on
// loopback), the --web-origin names; any other Host (a name made to resolve to the host, DNS
// rebinding) gets 421 for the page and the call alike, whatever Origin comes with it, and the
// Origin is checked against the same names, never against the request's own Host.
TEST(WebFront, OnlyANameTheHostServesIsAnswered) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    Host host(node, {"--web", "127.0.0.1:0", "--web-origin", "https://bbs.example"});
    const std::string port = std::to_string(host.web_port());
    const struct {
        std::string host;
        std::string origin;
        bool served;
    } cases[] = {
        {"127.0.0.1:" + port, "", true},
        {"127.0.0.1", "http://127.0.0.1:" + port, true},
        {"localhost:" + port, "http://localhost:" + port, true},
        {"LocalHost.", "", true},
        {"bbs.example", "https://bbs.example", true},
        {"attacker.test:" + port, "", false},
        {"attacker.test", "http://attacker.test", false},
        {"127.0.0.1.attacker.test", "", false},
        {"localhost.attacker.test:" + port, "http://localhost.attacker.test:" + port, false},
    };
    for (const auto& c : cases) {
        const std::string page = http_get(host.web_port(), "/", c.host);
        EXPECT_EQ(page.rfind(c.served ? "HTTP/1.1 200" : "HTTP/1.1 421", 0), 0u) << c.host << "\n" << page.substr(0, 80);
        WebCaller call(consoletest::connect_from(host.web_port()), host.web_port(), c.origin, c.host);
        EXPECT_EQ(call.status().find(c.served ? " 101 " : " 421"), 8u) << c.host << ": " << call.status();
    }
    // The Host is served, the Origin is not: another site's page, whatever it asked for.
    // Nor a page of another port of the same machine: another site's too. An origin too long for
    // the host to read is not taken for none.
    for (const std::string& origin : std::vector<std::string>{"http://attacker.test", "http://127.0.0.1.attacker.test:" + port, "null",
                                                              "http://127.0.0.1:9", "http://localhost", "http://127.0.0.1:" + port + "0",
                                                              "http://" + std::string(2000, 'r') + ".test"}) {
        WebCaller call(consoletest::connect_from(host.web_port()), host.web_port(), origin, "127.0.0.1:" + port);
        EXPECT_EQ(call.status().find(" 101 "), std::string::npos) << origin << ": " << call.status();
    }
    // HEAD is GET without the body.
    const std::string head = http_get(host.web_port(), "/", "127.0.0.1", "HEAD");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("content-length: "), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
    EXPECT_EQ(host.stop(), 130) << host.err();
    // Told once a minute per address, however often it came.
    const std::string log = node.read("activity.log");
    EXPECT_EQ(testsupport::count(log, "node 0: web: a request from 127.0.0.1 for the host 'attacker.test:" + port +
                                          "' refused (421): not a name this host serves\n"),
              1u)
        << log;
    EXPECT_EQ(testsupport::count(log, "refused (421)"), 1u) << log;
}

// The page's title is the board's name as tollex.cfg has it now, in UTF-8 and escaped, as the
// name is the sysop's text and not the page's markup; HEAD gives the same length with no body.
TEST(WebFront, ThePageIsTitledWithTheSystemName) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    const std::string config = session::one_entry_config();
    const auto with_name = [&](const std::string& name) {
        node.write("tollex.cfg", "# a comment above the name\r\n" + name + "\r\n" + config.substr(config.find('\n') + 1));
    };
    with_name("Tom & Jerry's <BBS> \x81" "ber");
    Host host(node, {"--web", "127.0.0.1:0"});
    const std::string page = http_get(host.web_port(), "/");
    EXPECT_NE(page.find("<title>Tom &amp; Jerry&#39;s &lt;BBS&gt; \xc3\xbc" "ber</title>"), std::string::npos) << page;
    const std::string head = http_get(host.web_port(), "/", "127.0.0.1", "HEAD");
    const std::string length = "content-length: " + std::to_string(page.size() - page.find("\r\n\r\n") - 4) + "\r\n";
    EXPECT_NE(head.find(length), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
    // Renamed while the host runs: the next page says so.
    with_name("Harbour Lights BBS");
    EXPECT_NE(http_get(host.web_port(), "/").find("<title>Harbour Lights BBS</title>"), std::string::npos);
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// Browser-less callers at once, each redeeming its own code: every code is filed, logged and
// credited once.
TEST(WebFront, ThirtyTwoCallersRedeemAtOnce) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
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
            c.send_keys(caller_name(i) + "\r");
            c.wait_for("Password: ");
            c.send_keys("password1\r");
            c.wait_for("Enter Option: ");
            c.send_keys("R\r");
            c.wait_for("Enter your code or 'quit': ");
            c.send_keys(code_of(i) + "\r");
            updated[static_cast<size_t>(i)] = c.wait_for("Enter Option: ").find("Updated your account:") != std::string::npos;
            c.send_keys("X\r");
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

// The page tells a new height during the call in a window message: the door's next page follows it, heights outside 5 to 200 change nothing, and the logoff puts
// the caller's own setting back.
TEST(WebFront, AWindowResizedDuringTheCallPagesToItsNewHeight) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    std::string lines;
    for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
    node.write("tollex.txt", lines);
    add_account(node, "Jo Caller", "secret99");
    Host host(node, {"--web", "127.0.0.1:0", "--strict"});
    const auto screen_lines = [&node] {
        const std::string record = stored_record(node, "Jo Caller");
        const size_t at = record.find("screen_lines=");
        return at == std::string::npos ? record : record.substr(at, record.find('\n', at) - at);
    };
    {
        WebCaller jo(host.web_port(), "");  // /ws?rows=30
        jo.wait_for("User name: ");
        jo.send_keys("Jo Caller\r");
        jo.wait_for("Password: ");
        jo.send_keys("secret99\r");
        jo.wait_for("Enter Option: ");
        for (const int rows : {12, 201, 4}) jo.send_window(static_cast<uint16_t>(rows));
        jo.send_keys("I\r");
        const std::string page = jo.wait_for("'quit' to stop> ");
        // Four heading lines, then the text to the twelfth line.
        EXPECT_NE(page.find("line 8\r"), std::string::npos) << page;
        EXPECT_EQ(page.find("line 9\r"), std::string::npos) << page;
        jo.send_keys("\r");
        const std::string next = jo.wait_for("'quit' to stop> ");
        EXPECT_NE(next.find("line 20\r"), std::string::npos) << next;
        EXPECT_EQ(next.find("line 21\r"), std::string::npos) << next;
        jo.send_keys("quit\r");
        jo.wait_for("Enter Option: ");
        jo.send_keys("X\r");
        jo.wait_for("Goodbye from Marrick BBS.");
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_EQ(screen_lines(), "screen_lines=24");  // a new account's own, not any window's
}

// A message is keys or a window by its first byte; any other kind, and a window of another
// length, closes the call with the code that says why.
TEST(WebFront, AMessageOfNoKnownKindOrAMisshapenWindowClosesTheCall) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    Host host(node, {"--web", "127.0.0.1:0"});
    const struct {
        std::string message;
        int code;
    } cases[] = {
        {std::string("\x02keys"), 1003},
        {std::string("Jo Caller\r"), 1003},                 // keys with no kind: 'J'
        {std::string("\x01\x00\x0c\x00", 4), 1007},        // a window without its last byte
        {std::string("\x01\x00\x0c\x00\x50\x00", 6), 1007},  // and with one too many
        {std::string(1024 * 1024, '\0'), 1009},              // keys past the bound
    };
    for (const auto& c : cases) {
        WebCaller caller(host.web_port(), "");
        caller.wait_for("User name: ");
        caller.send_frame(c.message);
        EXPECT_TRUE(caller.wait_closed()) << c.message.substr(0, 16);
        EXPECT_EQ(caller.close_code(), c.code) << c.message.substr(0, 16);
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// A UTF-8 terminal's typed characters reach the door in its code page, as the console's do, by
// telnet and by the browser front alike: codes of accented and box-drawing letters are found in
// the code list as its CP437 bytes, and filed so; a character the code page lacks (the snowman)
// is dropped.
TEST(WebFront, TypedCharactersReachTheDoorInItsCodePage) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    node.write("tollex.dat", "2\r\n\x90T\x90-12-345\r\n\xC9\xCD\xBB-98-765\r\n");
    add_callers(node, 2, "password1");
    Host host(node, {"--web", "127.0.0.1:0", "--strict"});
    {
        Caller telnet(host.port(), Answers::AgreeAll, "xterm-256color");
        telnet.log_in(caller_name(0), "password1");
        telnet.wait_for("Enter Option: ");
        telnet.send("R\r\n");
        telnet.wait_for("Enter your code or 'quit': ");
        telnet.send("\xC3\x89T\xC3\x89-12-\xE2\x98\x83" "345\r\n");  // "ÉTÉ-12-☃345"
        EXPECT_NE(telnet.wait_for("Enter Option: ").find("Updated your account:"), std::string::npos);
        telnet.send("X\r\n");
        telnet.wait_for("Goodbye from Marrick BBS.");
    }
    {
        WebCaller web(host.web_port(), "");
        web.wait_for("User name: ");
        web.send_keys(caller_name(1) + "\r");
        web.wait_for("Password: ");
        web.send_keys("password1\r");
        web.wait_for("Enter Option: ");
        web.send_keys("R\r");
        web.wait_for("Enter your code or 'quit': ");
        web.send_keys("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97-98-765\r");  // "╔═╗-98-765"
        const std::string answer = web.wait_for("Enter Option: ");
        EXPECT_NE(answer.find("Updated your account:"), std::string::npos) << answer;
        // The echo is the door's character shown back as the page shows it.
        EXPECT_NE(answer.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97-98-765"), std::string::npos) << answer;
        web.send_keys("X\r");
        web.wait_for("Goodbye from Marrick BBS.");
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_EQ(node.read("tollex.dup"), "\x90T\x90-12-345\r\n\xC9\xCD\xBB-98-765\r\n");
}

// A caller who stops reading while the door writes a long screen (the manager's search of a
// large log), and one who drops in the middle of the login, hold only their own nodes: another
// caller is served the whole call meanwhile, and the silent one's door ends when it hangs up.
TEST(WebFront, ACallerWhoStopsReadingOrDropsMidLoginLeavesTheOthersServed) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    node.write("tollex.cfg", session::one_entry_config("Sysop"));
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n";
    node.write("tollex.log", log);
    add_callers(node, 1, "password1");
    add_account(node, "Sysop", "password1");
    Host host(node, {"--web", "127.0.0.1:0"});
    WebCaller silent(host.web_port(), "", 4096);
    silent.wait_for("User name: ");
    silent.send_keys("Sysop\r");
    silent.wait_for("Password: ");
    silent.send_keys("password1\r");
    silent.wait_for("Enter Option: ");
    silent.send_keys("S\r3\rjo caller\r");
    silent.wait_for("Entry 1: ");  // and it reads no more
    {
        WebCaller gone(host.web_port(), "");
        gone.wait_for("User name: ");
        gone.send_keys("Caller");
        gone.drop();
    }
    {
        WebCaller jo(host.web_port(), "");
        jo.wait_for("User name: ");
        jo.send_keys(caller_name(0) + "\r");
        jo.wait_for("Password: ");
        jo.send_keys("password1\r");
        jo.wait_for("Enter Option: ");
        jo.send_keys("R\r");
        jo.wait_for("Enter your code or 'quit': ");
        jo.send_keys("XYZ-98-765\r");
        jo.wait_for("Updated your account:");
        jo.wait_for("Enter Option: ");
        jo.send_keys("X\r");
        jo.wait_for("Goodbye from Marrick BBS.");
    }
    silent.drop();
    EXPECT_TRUE(wait_until([&] { return testsupport::count(node.read("activity.log"), "web: connection closed\n") == 3; }))
        << node.read("activity.log");
    const std::string activity = node.read("activity.log");
    EXPECT_NE(activity.find("node 1: door ended with exit code 1"), std::string::npos) << activity;
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// A password typed again at once after a wrong one is wiped with the refusal, as on telnet: the
// name prompt that follows shows only what came after the refusal was shown.
TEST(WebFront, APasswordRetypedBeforeTheRefusalIsNeverShown) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Alice", "Secret1");
    Host host(node, {"--web", "127.0.0.1:0"});
    WebCaller alice(host.web_port(), "");
    alice.wait_for("User name: ");
    alice.send_keys("Alice\r");
    alice.wait_for("Password: ");
    alice.send_keys("Secret2\rSecret3\r");
    alice.wait_for("Wrong user name or password.\r\n");
    alice.send_keys("Alice\r");
    EXPECT_EQ(alice.wait_for("Password: "), "\r\nUser name: Alice\r\nPassword: ");
    alice.send_keys("Secret1\r");
    alice.wait_for("Enter Option: ");
    alice.send_keys("X\r");
    alice.wait_for("Goodbye from Marrick BBS.");
    EXPECT_EQ(alice.text().find("Secret"), std::string::npos) << alice.text();
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// The page's folder beside a copy of marrick-sim, one of its files a link to a file outside:
// that name is 404, its target unread; the real files are served.
TEST(WebFront, APageFileThatIsALinkOutIsNotServed) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    namespace fs = std::filesystem;
    testsupport::ScratchDir node;
    set_up_node(node);
    testsupport::ScratchDir bin;
    const fs::path built = testsupport::marrick_sim_path();
    fs::copy_file(built, bin.path("marrick-sim"));
    fs::copy(built.parent_path() / "web", bin.path("web"));
    bin.write("secret.txt", "the sysop's secret\n");
    fs::remove(bin.path("web/terminal.css"));
    fs::create_symlink(bin.path("secret.txt"), bin.path("web/terminal.css"));
    Host host(node, {"--web", "127.0.0.1:0"}, {testsupport::paywick_path()}, bin.path("marrick-sim"));
    ASSERT_NE(host.web_port(), 0);
    EXPECT_EQ(http_get(host.web_port(), "/terminal.js").rfind("HTTP/1.1 200", 0), 0u);
    const std::string linked = http_get(host.web_port(), "/terminal.css");
    EXPECT_EQ(linked.rfind("HTTP/1.1 404", 0), 0u) << linked;
    EXPECT_EQ(linked.find("secret"), std::string::npos) << linked;
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// With a certificate (a self-signed one openssl makes here) the page comes over HTTPS and the
// call over WSS (through openssl's own client, the test's WebSocket over its other end).
TEST(WebFront, WithACertificateThePageAndTheCallAreEncrypted) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    testsupport::ScratchDir node;
    set_up_node(node);
    const testsupport::ProcessResult made = testsupport::run_process(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=DNS:bbs.example,DNS:*.bbs.example",
                    "-keyout", node.path("key.pem"), "-out", node.path("cert.pem")},
        "", 60);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Host host(node, {"--web", "127.0.0.1:0", "--web-cert", node.path("cert.pem"), "--web-key", node.path("key.pem")});
    ASSERT_NE(host.web_port(), 0) << host.err();
    const std::string url = "https://127.0.0.1:" + std::to_string(host.web_port());
    const testsupport::ProcessResult page =
        testsupport::run_process("/usr/bin/curl", {"-k", "-s", "-i", "--max-time", "60", url + "/"}, "", 90);
    // (curl may choose HTTP/2, as a browser does.)
    EXPECT_NE(page.out.substr(0, page.out.find("\r\n")).find(" 200"), std::string::npos)
        << page.out.substr(0, 300) << page.err;
    EXPECT_NE(page.out.find("connect-src 'self';"), std::string::npos);
    EXPECT_NE(page.out.find("<script src=\"xterm.js\">"), std::string::npos);
    // The names on the certificate are served, and only they.
    const std::string port = std::to_string(host.web_port());
    for (const auto& [name, status] : std::vector<std::pair<std::string, std::string>>{
             {"bbs.example", " 200"}, {"www.bbs.example", " 200"}, {"a.b.bbs.example", " 421"}, {"bbs.example.test", " 421"}}) {
        const testsupport::ProcessResult named = testsupport::run_process(
            "/usr/bin/curl", {"-k", "-s", "-i", "--max-time", "60", "--resolve", name + ":" + port + ":127.0.0.1",
                              "https://" + name + ":" + port + "/"},
            "", 90);
        EXPECT_NE(named.out.substr(0, named.out.find("\r\n")).find(status), std::string::npos) << name << ": " << named.out.substr(0, 100);
    }
    // Plain HTTP on that port is no page.
    EXPECT_EQ(http_get(host.web_port(), "/").find("<script"), std::string::npos);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    testsupport::SpawnPlan plan;
    plan.in = plan.out = pair[1];
    plan.err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    plan.close = {pair[0]};
    const pid_t tls = testsupport::spawn_process(
        "/usr/bin/openssl", {"s_client", "-quiet", "-connect", "127.0.0.1:" + std::to_string(host.web_port())}, plan);
    close(pair[1]);
    close(plan.err);
    {
        WebCaller caller(pair[0], host.web_port(), url);  // the page's own origin, over TLS
        ASSERT_NE(caller.status().find(" 101 "), std::string::npos) << caller.status();
        caller.wait_for("User name: ");
        caller.send_keys("nobody\r");
        caller.wait_for("Password: ");
    }
    kill(tls, SIGTERM);
    waitpid(tls, nullptr, 0);
    EXPECT_EQ(host.stop(), 130) << host.err();
}

}  // namespace

namespace {

// What the host cannot serve with stops it before it listens, in one line of its own on standard
// error (none of the web library's) and exit 64: a certificate or key it cannot use, a page that
// was not built.
TEST(WebFrontStart, ABadCertificateOrAPageNotBuiltIsOneLineAndExit64) {
    namespace fs = std::filesystem;
    testsupport::ScratchDir node;
    set_up_node(node);
    node.write("junk.pem", "not a certificate\n");
    for (const char* name : {"one", "two"}) {
        const testsupport::ProcessResult made = testsupport::run_process(
            "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-days", "2", "-subj", "/CN=x", "-keyout", node.path(std::string(name) + "-key.pem"),
                                 "-out", node.path(std::string(name) + "-cert.pem")},
            "", 60);
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    // The page without xterm.js, beside a copy of marrick-sim.
    testsupport::ScratchDir bin;
    const fs::path built = testsupport::marrick_sim_path();
    fs::copy_file(built, bin.path("marrick-sim"));
    fs::create_directory(bin.path("web"));
    for (const char* file : {"index.html", "terminal.js", "terminal.css", "favicon.svg"}) {
        fs::copy_file(built.parent_path() / "web" / file, bin.path(std::string("web/") + file));
    }
    const struct {
        std::string program;
        std::vector<std::string> tls;
        std::string line;
    } cases[] = {
        {built, {"--web-cert", node.path("junk.pem"), "--web-key", node.path("one-key.pem")},
         "marrick-sim: --web-cert: " + node.path("junk.pem") + " cannot be read as a PEM certificate\n"},
        {built, {"--web-cert", node.path("one-cert.pem"), "--web-key", node.path("junk.pem")},
         "marrick-sim: --web-cert: " + node.path("junk.pem") + " cannot be read as a PEM private key (without a passphrase)\n"},
        {built, {"--web-cert", node.path("one-cert.pem"), "--web-key", node.path("two-key.pem")},
         "marrick-sim: --web-cert: " + node.path("two-key.pem") + " is not the key of " + node.path("one-cert.pem") + "\n"},
        {bin.path("marrick-sim"), {},
         "marrick-sim: --web: the browser terminal's page is not built: " + bin.path("web/xterm.js") +
             " is missing (scripts/install-deps build fetches xterm.js; then build again)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--web", "127.0.0.1:0", "--dir", node.dir()};
        args.insert(args.end(), c.tls.begin(), c.tls.end());
        const testsupport::ProcessResult r = testsupport::run_process(c.program, args, "", 30);
        EXPECT_EQ(r.exit_code, 64) << r.err;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
