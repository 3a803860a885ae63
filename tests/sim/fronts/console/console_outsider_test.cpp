// The sysop's console as an outsider meets it: many addresses at once (127.x stands for many
// machines), guesses, forged sessions and odd inputs, while the sysop and the callers go on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_client.h"
#include "console_fixture.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace consoletest;

class ConsoleOutsider : public ConsoleFixture {};

std::string address(int n) { return "127.0.0." + std::to_string(n); }

// Guessers at other names from a dozen addresses, each slowed, hold no more waiting logins than
// an address's share: the sysop's own login from elsewhere is answered, not turned away.
TEST_F(ConsoleOutsider, GuessersFromManyAddressesLeaveTheSysopALogin) {
    const auto host = start();
    const int port = host->console_port();
    constexpr int kAddresses = 12;
    // Each address spends its free failures, each at a name of its own: its next answers wait
    // 1 s, then 2 s more.
    const auto name = [](const std::string& from) { return "Nobody " + from; };
    for (int a = 2; a < 2 + kAddresses; ++a) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(log_in(port, name(address(a)), "guess", address(a)).response.status, 401);
    }
    const auto waiting_login = [port, &name](const std::string& from) {
        Request r;
        r.method = "POST";
        r.path = "/console/api/login";
        r.body = "{\"name\":\"" + name(from) + "\",\"password\":\"guess\"}";
        r.from = from;
        const int fd = connect_from(port, from);
        const std::string text = request_text(r);
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        return fd;
    };
    std::vector<int> waiting;
    for (int a = 2; a < 2 + kAddresses; ++a) {
        waiting.push_back(waiting_login(address(a)));
        waiting.push_back(waiting_login(address(a)));
    }
    const int third = waiting_login(address(2));
    EXPECT_EQ(parse(read_reply(third)).status, 503);
    close(third);
    const Login sysop = log_in(port, kSysop, kPassword);
    EXPECT_EQ(sysop.response.status, 200) << sysop.response.body;
    for (const int fd : waiting) {
        EXPECT_EQ(parse(read_reply(fd)).status, 401);
        close(fd);
    }
}

// An origin of odd form is another site's: a POST that carries the session's cookie and token is
// refused all the same, and only the console's own origin acts.
TEST_F(ConsoleOutsider, AnOriginOfOddFormIsAnotherSites) {
    const auto host = start();
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const struct {
        std::string origin;
        int status;
    } cases[] = {
        {"null", 403},
        {"https://127.0.0.1:" + std::to_string(port), 403},
        {own + ".rebound.test", 403},
        {own + "@rebound.test", 403},
        {own + "/", 403},
        // Past what the host reads of a header: not taken for no origin at all.
        {"http://" + std::string(2000, 'r') + ".test", 403},
        {own, 204},
    };
    for (const auto& c : cases) {
        Request r;
        r.method = "POST";
        r.path = "/console/api/unlock";
        r.body = "{\"name\":\"Al Caller\"}";
        r.headers = {"Origin: " + c.origin, login.cookie, login.csrf};
        EXPECT_EQ(send_request(port, r).status, c.status) << c.origin.substr(0, 60);
    }
}

// A request past the library's header pool is refused, as fast as a caller can send it: the log
// says so once, not once a request.
TEST_F(ConsoleOutsider, RequestsPastTheHeaderPoolCostALineNotALineEach) {
    const auto host = start();
    const int port = host->console_port();
    Request r;
    r.path = "/console/";
    r.from = address(2);
    for (int i = 0; i < 400; ++i) r.headers.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(20, 'f'));
    for (int i = 0; i < 200; ++i) EXPECT_NE(send_request(port, r).status, 200);
    EXPECT_EQ(log_in(port, kSysop, kPassword).response.status, 200);
    const std::string text = log();
    size_t lines = 0;
    for (size_t at = text.find("the web library says"); at != std::string::npos; at = text.find("the web library says", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << text.substr(0, 2000);
}

// Metrics are read without a session from the host's own machine. Asked many times at once while
// a long log is read, they share one answer: the sysop's own answers still find room.
TEST_F(ConsoleOutsider, MetricsAskedAtOnceShareOneReadingOfTheFiles) {
    // Enough lines that one reading outlasts the asking.
    std::string log;
    for (int i = 0; i < 100000; ++i) {
        char line[96];  // a redemption's line: date, code, caller, level, entry
        std::snprintf(line, sizeof line, "01/04/127: M%02d-%02d-%03d: Al Caller: 0 lvl 'Ten credits'\r\n", i / 100000,
                      i / 1000 % 100, i % 1000);
        log += line;
    }
    dir_.write("tollex.log", log);
    const auto host = start();
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    const auto ask = [port](const std::string& from, const std::string& path, const std::vector<std::string>& headers) {
        Request r;
        r.path = path;
        r.headers = headers;
        const int fd = connect_from(port, from);
        const std::string text = request_text(r);
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        return fd;
    };
    std::vector<int> scrapers;
    // More than the answers' queue holds, within what the gate lets one address hold.
    for (int i = 0; i < 12; ++i) scrapers.push_back(ask("127.0.0.2", "/console/metrics", {}));
    const int sysop = ask("127.0.0.1", "/console/api/search?user=Al%20Caller", {login.cookie});
    for (const int fd : scrapers) {
        const Response r = parse(read_reply(fd));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find("marrick_redemptions_total"), std::string::npos);
        close(fd);
    }
    EXPECT_EQ(parse(read_reply(sysop)).status, 200);
    close(sysop);
}

}  // namespace
