// The host's gate under attack, through real sockets from several loopback addresses: floods of
// idle connections on each front, stalled SSH handshakes, silent connections, parallel password
// guesses. Each time a caller from elsewhere (the canary) is still served.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/host/connect_tally.h"
#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using namespace std::chrono_literals;
using testsupport::count;

// A connection from `from` to `port` that says nothing; its connect is not waited for.
int connect_from(const std::string& from, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int made = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_TRUE(made == 0 || errno == EINPROGRESS) << from;
    return fd;
}

// What the host sends on `fd` until it closes it; "[open]" at the end when it has not closed it
// within `patience`.
std::string read_to_close(int fd, std::chrono::milliseconds patience) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return got;
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got + "[open]";
}

// The canary: logs in from `from`, redeems a code, and leaves.
void redeem_from(int port, const std::string& from, const std::string& code) {
    Caller c(port, Answers::AgreeAll, "ANSI", 25, from);
    c.log_in("Jo Caller", "secret99");
    c.wait_for("Enter Option: ", 60s);
    c.send("R\r\n");
    c.wait_for("Enter your code or 'quit': ", 60s);
    c.send(code + "\r\n");
    c.wait_for("Enter Option: ", 60s);
    c.send("X\r\n");
    c.wait_for("Goodbye from Marrick BBS.\r\n", 60s);
}

// The processor time the process has had, in seconds.
double processor_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());  // user and system time
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The descriptors the host keeps for itself whatever its callers hold (sim/host/gate.h).
constexpr int kHostReserve = 64;

int open_descriptors(pid_t pid) {
    int n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n - 2;
}

// `ssh` by sshpass from `from`, one password try, then `command` if any.
testsupport::ProcessResult ssh_from(const Host& host, const testsupport::ScratchDir& node, const std::string& from,
                                    const std::string& name, const std::string& password,
                                    const std::vector<std::string>& command = {}) {
    std::vector<std::string> args = {"-p", password, "ssh", "-b", from, "-p", std::to_string(host.ssh_port()),
                                     "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "LogLevel=ERROR", "-o", "PubkeyAuthentication=no",
                                     "-o", "NumberOfPasswordPrompts=1", "-l", name, "127.0.0.1"};
    args.insert(args.end(), command.begin(), command.end());
    (void)node;
    return testsupport::run_process("/usr/bin/sshpass", args, "", 60);
}

// 1,100 idle connections to the browser front from seventy addresses, the host held to the
// service's default of 1,024 descriptors: the gate takes what its budget and the front's slots
// allow and closes the rest at once, the listener never spins, a telnet caller redeems, and the
// login's deadline closes those it took.
TEST(GateUnderAttack, ElevenHundredIdleWebConnectionsLeaveTheHostItsDescriptors) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 1400) GTEST_SKIP() << "the test needs 1,400 descriptors of its own";
    Node node;
    // The login's deadline closes the idle connections it took, two seconds from their accept:
    // the hold over which the host's processor time is measured.
    Host host(node, {"--web", "127.0.0.1:0", "--nodes", "4", "--per-address", "2", "--login-seconds", "2"}, {}, "",
              1024);
    ASSERT_GT(host.web_port(), 0);
    // In batches the listener's queue (128) holds whole: a connection the kernel drops from a
    // full queue is never the host's to see, and the test would wait for it for ever. The host
    // has looked at every one once all but its slots' worth (64) are closed.
    std::vector<int> idle;
    int refused = 0;
    const auto seen = [&] {
        refused = 0;
        for (const int fd : idle) {
            char byte;
            const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) ++refused;
        }
        return refused >= static_cast<int>(idle.size()) - 64;
    };
    while (idle.size() < 1100) {
        for (int i = 0; i < 60 && idle.size() < 1100; ++i) {
            const int n = static_cast<int>(idle.size());
            idle.push_back(connect_from("127.0.1." + std::to_string(1 + n / 16), host.web_port()));
        }
        ASSERT_TRUE(wait_until(seen, 30s)) << refused << " of " << idle.size() << " refused\n" << node.read("activity.log");
    }
    // What it holds at the height of the flood leaves its reserve whole.
    EXPECT_LT(open_descriptors(host.pid()), 1024 - kHostReserve);
    const auto started = std::chrono::steady_clock::now();
    const double before = processor_seconds(host.pid());
    redeem_from(host.port(), "127.0.0.200", "ABC-12-345");
    EXPECT_TRUE(wait_until([&] { return seen() && refused == 1100; }, 30s)) << refused << " closed";
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double used = processor_seconds(host.pid()) - before;
    // A tick of the processor clock is the finest it tells.
    EXPECT_LT(used, held / 10 + 0.02) << used << " s of " << held << " s";
    for (const int fd : idle) close(fd);
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find(": Entered correct tollex code"), std::string::npos) << log;
    EXPECT_NE(log.find("web: a call from 127.0.1."), std::string::npos) << log;
    EXPECT_NE(log.find("refused: 64 logins in progress already"), std::string::npos) << log;
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
    EXPECT_EQ(host.err().find("Too many open files"), std::string::npos) << host.err();
}

// 64 connections from one address that stop before or at the key exchange hold its share of
// the logins in progress, no more: an SSH caller from another address logs in, and a telnet
// caller from a third redeems.
TEST(GateUnderAttack, SixtyFourStalledSshConnectionsFromOneAddressLeaveOthersTheirSlots) {
    Node node;
    Host host(node, {"--ssh", "127.0.0.1:0", "--per-address", "2"});
    ASSERT_GT(host.ssh_port(), 0);
    std::vector<int> stalled;
    const std::string banner = "SSH-2.0-Stalled\r\n";
    for (int i = 0; i < 64; ++i) {
        stalled.push_back(connect_from("127.0.0.1", host.ssh_port()));
        if (i % 2 == 0) {
            pollfd p{stalled.back(), POLLOUT, 0};
            poll(&p, 1, 5000);
            (void)!send(stalled.back(), banner.data(), banner.size(), MSG_NOSIGNAL);
        }
    }
    ASSERT_TRUE(wait_until([&] { return count(node.read("activity.log"), "logins in progress from 127.0.0.1 already") > 0; }, 30s))
        << node.read("activity.log");
    const testsupport::ProcessResult in = ssh_from(host, node, "127.0.0.2", "Jo Caller", "secret99", {"true"});
    // The login succeeded; only the command is refused.
    EXPECT_NE(in.err.find("exec request failed"), std::string::npos) << in.err;
    redeem_from(host.port(), "127.0.0.3", "ABC-12-345");
    for (const int fd : stalled) close(fd);
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("ssh: a call from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(": Entered correct tollex code"), std::string::npos) << log;
}

// Connections that never log in hold no node: eight silent ones from four addresses (two each,
// within --per-address) on a host of four nodes, and a caller from a fifth is seated and redeems.
TEST(GateUnderAttack, SilentConnectionsFromSeveralAddressesHoldNoNode) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    Node node;
    Host host(node, {"--web", "127.0.0.1:0", "--nodes", "4", "--per-address", "2"});
    std::vector<int> silent;
    for (int a = 1; a <= 4; ++a) {
        silent.push_back(connect_from("127.0.2." + std::to_string(a), host.port()));
        silent.push_back(connect_from("127.0.2." + std::to_string(a), host.web_port()));
    }
    Caller c(host.port(), Answers::AgreeAll, "ANSI", 25, "127.0.2.5");
    c.log_in("Jo Caller", "secret99");
    c.wait_for("You are on node 1 of 4.\r\n");
    c.wait_for("Enter Option: ");
    c.send("R\r\n");
    c.wait_for("Enter your code or 'quit': ");
    c.send("ABC-12-345\r\n");
    c.wait_for("Enter Option: ");
    c.send("X\r\n");
    c.wait_for("Goodbye from Marrick BBS.\r\n");
    for (const int fd : silent) close(fd);
    host.stop();
    EXPECT_EQ(count(node.read("activity.log"), "nodes are busy"), 0u) << node.read("activity.log");
}

// One address connecting and hanging up as fast as it can writes a bounded log: its first
// connections a minute are told line by line, the rest counted; a caller from elsewhere is told
// as ever and served.
TEST(GateUnderAttack, AnAddressThatConnectsAndHangsUpAtOnceIsCountedNotTold) {
    Node node;
    Host host(node, {"--per-address", "0"});
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) close(connect_from("127.0.7.1", host.port()));
    redeem_from(host.port(), "127.0.7.2", "ABC-12-345");
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_LE(count(log, "telnet: connect from 127.0.7.1:"), static_cast<size_t>(sim::ConnectTally::kToldPerAddress)) << log;
    EXPECT_LE(count(log, "telnet: connection closed"), static_cast<size_t>(sim::ConnectTally::kToldPerAddress) + 1) << log;
    EXPECT_EQ(count(log, "telnet: connect from 127.0.7.2:"), 1u) << log;
    // 300 connects told line by line were two lines each, some 36 KB.
    EXPECT_LT(log.size(), 16u * 1024) << log;
}

// Guesses sent at once, once the answers are slowed, are answered one after another, each as
// late as serial guesses would be: ten at once from one address (each for another name), and
// ten for one name from ten addresses. A minute of machine time passes in a second.
TEST(GateUnderAttack, ParallelWrongPasswordsAreAnsweredNoFasterThanSerialOnes) {
    // After three failures, each answer waits 1, 2, 4, 8, 16, then 30 s after the one before.
    const int serial = 1 + 2 + 4 + 8 + 16 + 30 * 5;
    const struct {
        const char* what;
        bool one_address;
    } cases[] = {{"from one address", true}, {"for one name", false}};
    for (const auto& attack : cases) {
        SCOPED_TRACE(attack.what);
        Node node;
        Host host(node, {"--ssh", "127.0.0.1:0", "--clock-rate", "60", "--clock", "2026-12-22T10:00:00",
                         "--login-seconds", "0"});
        ASSERT_GT(host.ssh_port(), 0);
        // Three free failures, one after another, slow the address or the name.
        for (int i = 0; i < 3; ++i) {
            ssh_from(host, node, attack.one_address ? "127.0.5.1" : "127.0.7.1",
                     attack.one_address ? "Someone " + std::to_string(i) : "Jo Caller", "first-guess");
        }
        std::vector<std::thread> tries;
        for (int i = 0; i < 10; ++i) {
            tries.emplace_back([&, i] {
                const std::string from = attack.one_address ? "127.0.5.1" : "127.0.5." + std::to_string(10 + i);
                const std::string name = attack.one_address ? "No Such Person " + std::to_string(i) : "Jo Caller";
                const testsupport::ProcessResult wrong = ssh_from(host, node, from, name, "guess-" + std::to_string(i));
                EXPECT_NE(wrong.err.find("Permission denied"), std::string::npos) << wrong.err;
            });
        }
        for (std::thread& t : tries) t.join();
        host.stop();
        const std::string log = node.read("activity.log");
        std::vector<int> times = times_of(log, "ssh: login refused for a call from 127.0.5.");
        ASSERT_GE(times.size(), 10u) << log;
        times.erase(times.begin(), times.end() - 10);
        // The last answer waits out every delay before it, as a serial caller's would (less the
        // first's, and a few seconds of hashing at sixty times the clock's rate); answers that
        // each waited alone would all have come within half a minute.
        EXPECT_GE(times.back() - times.front(), serial - 1 - 10) << log;
        // From the fourth on, each waits longer than a hash takes: no two come together.
        EXPECT_TRUE(std::adjacent_find(times.begin() + 3, times.end()) == times.end())
            << "two slowed answers in one second\n" << log;
    }
}

// One address holds its share of the logins in progress across the fronts, and no more on any
// of them; another address is served. Each of those connections, silent or slow, is closed by
// the login's deadline, counted from its accept.
TEST(GateUnderAttack, AnAddressHoldsItsShareOnEveryFrontAndTheDeadlineClosesTheSilent) {
    if (web_page_missing()) GTEST_SKIP() << kNoWebPage;
    Node node;
    Host host(node, {"--ssh", "127.0.0.1:0", "--web", "127.0.0.1:0", "--per-address", "2", "--login-seconds", "3"});
    ASSERT_GT(host.ssh_port(), 0);
    ASSERT_GT(host.web_port(), 0);
    // Six, a browser's page's worth: two on each front. Each is seen taken: telnet's greet,
    // SSH's give their banner, the web's second has a page (the first, slow headers before it,
    // was taken first).
    std::vector<int> held;
    const auto connected = [](int fd) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 5000);
        return fd;
    };
    for (const int port : {host.port(), host.ssh_port()}) {
        for (int i = 0; i < 2; ++i) held.push_back(connect_from("127.0.6.1", port));
    }
    held.push_back(connected(connect_from("127.0.6.1", host.web_port())));
    const std::string slow = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    (void)!send(held.back(), slow.data(), slow.size(), MSG_NOSIGNAL);
    held.push_back(connected(connect_from("127.0.6.1", host.web_port())));
    const std::string keep = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!send(held.back(), keep.data(), keep.size(), MSG_NOSIGNAL);
    for (size_t i = 0; i < held.size(); ++i) {
        if (i == 4) continue;  // the slow headers have no answer
        pollfd p{held[i], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << i;
        char some[256];
        (void)!recv(held[i], some, sizeof some, 0);
    }
    // A seventh from the address, on any front, is closed at once: telnet's with a word.
    const int telnet_more = connect_from("127.0.6.1", host.port());
    EXPECT_NE(read_to_close(telnet_more, 10s).find("Too many calls are logging in just now."), std::string::npos);
    const int ssh_more = connect_from("127.0.6.1", host.ssh_port());
    EXPECT_EQ(read_to_close(ssh_more, 10s), "");  // not even the banner
    const int web_more = connect_from("127.0.6.1", host.web_port());
    EXPECT_EQ(read_to_close(web_more, 10s), "");
    for (const int fd : {telnet_more, ssh_more, web_more}) close(fd);
    // Another address is served on each.
    redeem_from(host.port(), "127.0.6.2", "ABC-12-345");
    const int page = connect_from("127.0.6.2", host.web_port());
    pollfd p{page, POLLOUT, 0};
    poll(&p, 1, 5000);
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!send(page, get.data(), get.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_to_close(page, 10s).rfind("HTTP/1.1 200", 0), 0u);
    close(page);
    // A WebSocket upgraded, then nothing.
    const int upgraded = connected(connect_from("127.0.6.3", host.web_port()));
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    (void)!send(upgraded, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    held.push_back(upgraded);
    // Every held one is closed by the deadline, three seconds from its accept.
    const char* const kinds[] = {"telnet", "telnet", "ssh", "ssh", "web, slow headers", "web, a page", "web, upgraded"};
    for (size_t i = 0; i < held.size(); ++i) {
        const std::string rest = read_to_close(held[i], 15s);
        EXPECT_EQ(rest.find("[open]"), std::string::npos) << kinds[i] << ": " << rest;
        close(held[i]);
    }
    host.stop();
    const std::string log = node.read("activity.log");
    for (const char* front : {"telnet", "ssh", "web"}) {
        EXPECT_NE(log.find(std::string(front) + ": a call from 127.0.6.1:"), std::string::npos) << front << "\n" << log;
    }
    EXPECT_NE(log.find("refused: 6 logins in progress from 127.0.6.1 already"), std::string::npos) << log;
    EXPECT_NE(log.find("web: a connection from 127.0.6.1:"), std::string::npos) << log;
}

}  // namespace
