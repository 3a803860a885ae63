// The sysop's console (--console) through real sockets on 127.0.0.1: who may see it and act
// through it, what it shows of a live host, and the bounds on everything a browser sends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "console_client.h"
#include "console_fixture.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace std::chrono_literals;
using telnettest::Host;
using namespace consoletest;

// Runs a real host process with start(), talks to its console port as a browser would, and judges
// it by the replies and by the lines it writes to its log. Most tests take the same path: log_in()
// opens a session and returns its cookie and token as ready header lines, and request() sends them
// back with a call. The fixture's directory is shared with the running host, so a test can plant a
// data file before start() or rewrite one under a live session. The host counts nodes, failures,
// streams and sessions as it goes, so the order of steps within a test often decides the expected
// answer.
class SysopConsole : public ConsoleFixture {};

TEST_F(SysopConsole, WithoutASessionEveryPageAndPathIsRefused) {
    const auto host = start();
    const int port = host->console_port();
    // No row carries a cookie. A path under /console/ gets 401 whether it exists or not, so a
    // stranger cannot tell api/nodes from api/unknown. The last three rows show what is answered
    // without regard to a session: paths outside /console/ are 404 and an unknown method is 405.
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/console/", 401},
        {"GET", "/console/index.html", 401},
        {"GET", "/console/api/session", 401},
        {"GET", "/console/api/nodes", 401},
        {"GET", "/console/api/totals", 401},
        {"GET", "/console/api/redemptions?by=day", 401},
        {"GET", "/console/api/search?user=Al", 401},
        {"GET", "/console/api/check", 401},
        {"GET", "/console/api/accounts", 401},
        {"GET", "/console/api/activity", 401},
        {"GET", "/console/api/unknown", 401},
        {"GET", "/console/no-such-file.js", 401},
        {"POST", "/console/api/logout", 401},
        {"POST", "/console/api/hangup", 401},
        {"POST", "/console/api/lock", 401},
        {"POST", "/console/api/unlock", 401},
        {"GET", "/", 404},
        {"GET", "/console", 404},
        {"PUT", "/console/api/nodes", 405},
    };
    for (const auto& c : cases) {
        // One body serves the four POST paths, with a node for hangup and a name for lock and
        // unlock, so a 401 cannot be mistaken for a complaint about a missing field.
        const std::string body = std::string(c.method) == "POST" ? "{\"node\":1,\"name\":\"Al Caller\"}" : "";
        const Response r = request(port, c.method, c.path, body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << "\n" << r.headers;
        // An answer to a script is JSON, and the page's path the login page.
        if (std::string(c.path).rfind("/console/api/", 0) == 0) {
            EXPECT_NE(r.body.find("\"error\""), std::string::npos) << c.path;
        }
    }
    // Read after the whole table has run: none of the requests may have opened a session as a side
    // effect.
    EXPECT_EQ(log().find("logged in"), std::string::npos);
}

TEST_F(SysopConsole, AForeignHostOrOriginIsRefusedAndTheCallersPortHasNoConsole) {
    // The skip covers the console's own rows too, because this host is started with the callers'
    // web front as well and the test compares the two ports.
    if (telnettest::web_page_missing()) GTEST_SKIP() << telnettest::kNoWebPage;
    const auto host = start({"--web", "127.0.0.1:0"});
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200) << login.response.body;
    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port);
    // Each row carries a good session cookie, so a refusal comes from the Host or Origin line
    // alone. The second row is what a browser sends after a rebound DNS name: host and origin
    // agree with each other, and the foreign Host still gives 421 rather than 403. The last row
    // has no Origin, as browsers leave it out of a plain GET to the same site, and must be served.
    const struct {
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {{"Host: rebound.test:" + std::to_string(port), login.cookie}, 421},
        {{"Host: rebound.test", "Origin: http://rebound.test", login.cookie}, 421},
        {{"Origin: http://rebound.test", login.cookie}, 403},
        // The callers' page is another site's, though it is the host's own address.
        {{"Origin: http://127.0.0.1:" + std::to_string(host->web_port()), login.cookie}, 403},
        {{own, login.cookie}, 200},
        {{login.cookie}, 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request(port, "GET", "/console/api/nodes", "", c.headers).status, c.status) << c.headers[0];
    }
    // Cookie and token are both right here, so the 403 is for the origin only. The logout is
    // refused, so the session is still good when its cookie is tried on the callers' port below,
    // and the 404s there mean the paths do not exist on that port.
    EXPECT_EQ(request(port, "POST", "/console/api/logout", "", {"Origin: http://rebound.test", login.cookie, login.csrf})
                  .status,
              403);
    for (const char* path : {"/console/", "/console/api/nodes", "/console/metrics"}) {
        EXPECT_EQ(request(host->web_port(), "GET", path, "", {login.cookie}).status, 404) << path;
    }
}

TEST_F(SysopConsole, OnlyASysopLogsInAndEveryChangeCarriesTheToken) {
    const auto host = start();
    const int port = host->console_port();
    // A wrong password and a caller who is no sysop get one answer; nobody gets a cookie.
    for (const auto& [name, password] : {std::pair<std::string, std::string>{kSysop, "wrong-password"},
                                         {kCaller, kCallerPassword},
                                         {"Nobody Here", "any-password"}}) {
        // The second pair is a caller's right password, so that refusal is for not being a sysop.
        // The reply has the same text in the three cases and gives a guesser nothing to tell them
        // apart; the reason is written to the log instead.
        const Login refused = log_in(port, name, password);
        EXPECT_EQ(refused.response.status, 401) << name;
        EXPECT_EQ(refused.response.headers.find("set-cookie"), std::string::npos) << name;
        EXPECT_EQ(refused.response.body, "{\"error\":\"wrong name or password, or not a sysop\"}");
    }
    EXPECT_TRUE(logged("console: login refused for Al Caller from 127.0.0.1: not a sysop"));

    // The name is typed in lower case and comes back as the account spells it. The later log lines
    // and the session use that stored spelling, not what was typed.
    const Login login = log_in(port, "jo sysop", kPassword);
    ASSERT_EQ(login.response.status, 200) << login.response.body;
    EXPECT_EQ(field(login.response.body, "name"), kSysop);
    // The text searched for is 28 characters long, which is the 28 added and subtracted below to
    // cut out the value up to the line's end. Headers are compared in lower case throughout these
    // tests, though the host sends HttpOnly and SameSite in mixed case, as the TLS test sees
    // through curl.
    const size_t id_at = login.response.headers.find("set-cookie: console_session=");
    ASSERT_NE(id_at, std::string::npos);
    const std::string cookie = login.response.headers.substr(id_at + 28, login.response.headers.find('\r', id_at) - id_at - 28);
    // The first character that is not a hex digit must be at index 32, the semicolon after the id.
    // A shorter or longer id, or one with other characters, moves that index.
    EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef"), 32u) << cookie;
    EXPECT_EQ(cookie.substr(32), "; path=/console/; httponly; samesite=strict");
    // Over plain HTTP the attribute must be absent, since browsers generally do not keep a Secure
    // cookie that came without TLS and the login would then not last.
    EXPECT_EQ(login.response.headers.find("secure"), std::string::npos);
    EXPECT_TRUE(logged("console: Jo Sysop logged in from 127.0.0.1"));
    // The password is nowhere in the log.
    EXPECT_EQ(log().find(kPassword), std::string::npos);

    const Response page = request(port, "GET", "/console/", "", {login.cookie});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("content-security-policy: default-src 'none'"), std::string::npos);
    // The session's route hands out the same token the login did, so a page that is loaded again
    // can go on making changes without a new login.
    EXPECT_EQ(field(request(port, "GET", "/console/api/session", "", {login.cookie}).body, "csrf"),
              field(login.response.body, "csrf"));

    const std::string lock = "{\"name\":\"Al Caller\"}";
    // No token, an empty one, one that is not the session's, then the right one. The body goes to
    // unlock, and the account is not locked at this point: unlocking it is still answered 204 and
    // logged, so repeating the call is harmless.
    const struct {
        std::vector<std::string> headers;
        int status;
    } tokens[] = {
        {{login.cookie}, 403},
        {{login.cookie, "X-CSRF-Token: "}, 403},
        {{login.cookie, "X-CSRF-Token: 00000000000000000000000000000000"}, 403},
        {{login.cookie, login.csrf}, 204},
    };
    for (const auto& t : tokens) {
        EXPECT_EQ(request(port, "POST", "/console/api/unlock", lock, t.headers).status, t.status) << t.headers.back();
    }
    EXPECT_TRUE(logged("console: Jo Sysop unlocked the account Al Caller"));

    EXPECT_EQ(request(port, "POST", "/console/api/logout", "", {login.cookie, login.csrf}).status, 204);
    EXPECT_TRUE(logged("console: Jo Sysop logged out"));
    // The same cookie is sent again on purpose: a logout ends the session at the host and does not
    // merely ask the browser to forget its cookie.
    EXPECT_EQ(request(port, "GET", "/console/api/nodes", "", {login.cookie}).status, 401);

    // A sysop removed while logged in has no console from the next request.
    const Login second = log_in(port, kSysop, kPassword);
    ASSERT_EQ(second.response.status, 200);
    // The file is replaced while the host runs, and the very next request must notice. Putting the
    // name back does not revive the session: the second 401 shows it was ended when the name was
    // found missing, so a sysop named again has to log in again.
    dir_.write("sysops.dat", "Someone Else\n");
    EXPECT_EQ(request(port, "GET", "/console/api/session", "", {second.cookie}).status, 401);
    dir_.write("sysops.dat", std::string(kSysop) + "\n");
    EXPECT_EQ(request(port, "GET", "/console/api/session", "", {second.cookie}).status, 401);
}

TEST_F(SysopConsole, WrongPasswordsAreSlowedAsEveryLoginIs) {
    const auto host = start();
    const int port = host->console_port();
    // The host's free failures, then one more: its answer waits, and the log says so.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(log_in(port, kSysop, "wrong-" + std::to_string(i)).response.status, 401);
    EXPECT_TRUE(logged("its answers are slowed"));
    // The clock starts after the fourth refusal has been answered, so that answer's own delay is
    // not counted. What is measured is the wait laid on the right password: knowing it does not
    // let a login skip the delay earned by earlier failures. The floor of 900 ms leaves some slack
    // for timing.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(log_in(port, kSysop, kPassword).response.status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
}

TEST_F(SysopConsole, ASessionEndsAfterHalfAnHourIdleOnTheMachineClock) {
    // 30 machine minutes in under two seconds.
    const auto host = start({"--clock-rate", "1000"});
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    // At 1000 times the normal rate, 30 minutes are 1800 s / 1000 = 1.8 s of real time. The log is
    // watched first because a request with the cookie would count as use and start the idle time
    // again; the session is asked for only once the log says it has ended.
    EXPECT_TRUE(logged("console: Jo Sysop's session ended after 30 minutes without a request"));
    EXPECT_EQ(request(port, "GET", "/console/api/session", "", {login.cookie}).status, 401);
}

TEST_F(SysopConsole, ALiveCallShowsOnItsNodeAndIsHungUpFromTheConsole) {
    const auto host = start();
    const int port = host->console_port();
    // The first caller is taken as far as the menu before the second connects, so that Al Caller
    // is on node 1 and the dropping caller on node 2. The checks below rely on those numbers.
    telnettest::Caller caller(host->port());
    caller.log_in(kCaller, kCallerPassword);
    caller.wait_for("Enter Option: ");
    telnettest::Caller dropping(host->port());
    dropping.log_in(kSysop, kPassword);
    dropping.wait_for("Enter Option: ");
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    const std::string nodes = request(port, "GET", "/console/api/nodes", "", {login.cookie}).body;
    // The text stops inside the since value, because the time of the call differs from run to run.
    EXPECT_NE(nodes.find("{\"node\":1,\"caller\":\"Al Caller\",\"front\":\"telnet\",\"address\":\"127.0.0.1\",\"since\":\""),
              std::string::npos)
        << nodes;
    // The port table says what the node runs once the door starts a program; at the menu, nothing.
    const size_t idle = nodes.find("\"idle_seconds\":");
    ASSERT_NE(idle, std::string::npos);
    const size_t activity = nodes.find_first_not_of("0123456789", idle + 15);
    EXPECT_GT(activity, idle + 15);
    EXPECT_EQ(nodes.compare(activity, 12, ",\"activity\":"), 0) << nodes;
    EXPECT_NE(nodes.find("{\"node\":3,\"caller\":null,\"front\":null,\"address\":null,\"since\":null,"
                         "\"idle_seconds\":null,\"activity\":null}"),
              std::string::npos);
    // Two telnet calls were made before this. The console's own login is not counted as a call.
    EXPECT_NE(nodes.find("\"calls_today\":2"), std::string::npos);

    // A free node is 404, a number that is no node is 400, and a node given as text is 400 though
    // its digits name a live one. The row that succeeds comes last, since after it node 1 has no
    // caller left to hang up.
    const struct {
        std::string body;
        int status;
    } hang_ups[] = {
        {"{\"node\":3}", 404}, {"{\"node\":0}", 400}, {"{\"node\":\"1\"}", 400}, {"{\"node\":1}", 204},
    };
    for (const auto& h : hang_ups) {
        EXPECT_EQ(request(port, "POST", "/console/api/hangup", h.body, {login.cookie, login.csrf}).status, h.status)
            << h.body;
    }
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_TRUE(logged("console: Jo Sysop hung up Al Caller on node 1"));
    // The door meets the hang-up as a dropped line's: a caller who drops on node 2 ends the same.
    EXPECT_TRUE(logged("node 1: telnet: hang-up from the console"));
    dropping.drop();
    // The newline is part of the text looked for: without it the line for a hang-up from the
    // console could match as well.
    EXPECT_TRUE(logged("node 2: telnet: hang-up\n"));
    // The two doors end in either order, each after its own hang-up line.
    EXPECT_TRUE(logged("node 1: door ended"));
    EXPECT_TRUE(logged("node 2: door ended"));
    // Returns the rest of a node's ending line after its "node N:", which is 7 characters for a
    // one-digit node. With the number cut off, the lines of nodes 1 and 2 can be compared
    // directly. A missing line gives an empty string, and two missing lines would compare equal,
    // so both lines are waited for above.
    const auto ending = [this](int node) {
        const std::string text = log();
        const std::string key = "node " + std::to_string(node) + ": door ended";
        const size_t at = text.find(key);
        return at == std::string::npos ? std::string() : text.substr(at + 7, text.find('\n', at) - at - 7);
    };
    EXPECT_EQ(ending(1), ending(2)) << log();
}

TEST_F(SysopConsole, ALockedAccountsLoginsAreRefusedOnEveryFront) {
    const auto host = start({"--ssh", "127.0.0.1:0"});
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    // The name is sent in lower case and the account is found all the same; the log gives its
    // stored spelling.
    EXPECT_EQ(request(port, "POST", "/console/api/lock", "{\"name\":\"al caller\"}", {login.cookie, login.csrf}).status,
              204);
    EXPECT_TRUE(logged("console: Jo Sysop locked the account Al Caller"));
    // Accounts that never called have no record yet: they are listed all the same.
    const std::string accounts = request(port, "GET", "/console/api/accounts", "", {login.cookie}).body;
    EXPECT_NE(accounts.find("{\"name\":\"Al Caller\",\"level\":0,\"credits\":0,\"days\":0,\"last_call\":null,"
                            "\"locked\":true,\"sysop\":false}"),
              std::string::npos)
        << accounts;
    EXPECT_NE(accounts.find("\"name\":\"Jo Sysop\""), std::string::npos) << accounts;
    // Hashes in the usual crypt form are divided by dollar signs, so one such character in the
    // list would suggest that a password hash had been sent along with the account.
    EXPECT_EQ(accounts.find("$"), std::string::npos) << "a hash: " << accounts;

    // The password is the right one, so the lock alone turns the caller away. The message has to
    // arrive before the connection is closed, or the caller would not learn why.
    telnettest::Caller caller(host->port());
    caller.log_in(kCaller, kCallerPassword);
    caller.wait_for("This account is locked");
    EXPECT_TRUE(caller.wait_closed());

    // The ssh client must run without a person or the tester's own settings getting in: the new
    // host key is accepted into a file in the scratch directory, keys are turned off so that the
    // password is what gets tried, and a single prompt makes a refusal end the client instead of
    // asking again.
    const testsupport::ProcessResult ssh = testsupport::run_process(
        "/usr/bin/sshpass",
        {"-p", kCallerPassword, "ssh", "-tt", "-p", std::to_string(host->ssh_port()), "-o", "StrictHostKeyChecking=accept-new",
         "-o", "UserKnownHostsFile=" + dir_.dir() + "/known_hosts", "-o", "PubkeyAuthentication=no", "-o",
         "NumberOfPasswordPrompts=1", "-l", kCaller, "127.0.0.1"},
        "", 30);
    EXPECT_NE(ssh.out.find("This account is locked"), std::string::npos) << ssh.out << ssh.err << log();
    EXPECT_TRUE(logged("ssh: login refused for Al Caller: the account is locked"));

    EXPECT_EQ(request(port, "POST", "/console/api/unlock", "{\"name\":\"Al Caller\"}", {login.cookie, login.csrf}).status,
              204);
    // The refused connection was closed, so a fresh call is needed to show that the unlock lets
    // the account in again.
    telnettest::Caller again(host->port());
    again.log_in(kCaller, kCallerPassword);
    again.wait_for("Enter Option: ");
}

// A stream whose reader takes nothing is let go once it holds its bound of new lines unsent,
// rather than hold the host's memory for it; another reader is served as before.
TEST_F(SysopConsole, AStreamThatIsNotReadIsLetGo) {
    const auto host = start();
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    // The reader's window is as small as the system allows, so the stream's lines wait at the host.
    const int fd = connect_from(port, "127.0.0.1", 1);
    ASSERT_GE(fd, 0);
    // The request is written by hand on a socket the test keeps, since an activity stream stays
    // open and has to be left unread. The cookie is already a complete header line, so only the
    // line end and the blank line follow it.
    const std::string text = "GET /console/api/activity?front=console HTTP/1.1\r\nHost: 127.0.0.1\r\n" + login.cookie +
                             "\r\n\r\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // Reading as far as the stream's header makes sure it is open before the unlocks start. From
    // here nothing is taken from this socket until they are done.
    EXPECT_NE(read_reply(fd, "text/event-stream").find("text/event-stream"), std::string::npos);
    // A line of about 100 bytes for it with each unlock: 1000 of them are twice what its bound,
    // the host's socket buffer (16 KiB) and the reader's window hold together.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(request(port, "POST", "/console/api/unlock", "{\"name\":\"Al Caller\"}", {login.cookie, login.csrf}).status,
                  204);
    }
    std::string came;
    bool ended = false;
    // Drains what was still on its way when the stream was cut. End of file and a read error such
    // as a reset both count as let go; ten seconds with nothing to read means the host is still
    // holding the connection, and leaves ended false.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) break;
        char buffer[8192];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        came.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(ended) << "the stream was never let go";
    const size_t unlocks = testsupport::count(came, "unlocked the account");
    EXPECT_GT(unlocks, 0u);
    // If 1000 lines are about twice what can be held along the way, roughly 500 reach the reader.
    // The limit of 700 leaves room for that estimate and still fails if the host kept the whole
    // backlog.
    EXPECT_LT(unlocks, 700u) << "the stream held every line";
    close(fd);
    // Another reader gets the log as it is now.
    const int again = connect_from(port);
    // The same request serves again. A new stream begins with the last lines of the log, so an
    // unlock line is there without making another change.
    send(again, text.data(), text.size(), MSG_NOSIGNAL);
    EXPECT_NE(read_reply(again, "unlocked the account").find("Jo Sysop unlocked the account Al Caller"), std::string::npos);
    close(again);
}

// The console's connections are the gate's like every front's: one that never logs in is closed
// at the login deadline, and a sysop's is not. The deadline leaves the sysop's own login, its hash
// on a loaded machine included, time to be answered.
TEST_F(SysopConsole, AConnectionThatNeverLogsInIsClosedAtTheGatesDeadline) {
    const auto host = start({"--login-seconds", "3"});
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    // The two connections are opened one after the other, so they reach the deadline at nearly the
    // same time. They differ only in that the second sends a request with a session's cookie.
    const int silent = connect_from(port);
    const int sysop = connect_from(port);
    const std::string text = "GET /console/api/activity HTTP/1.1\r\nHost: 127.0.0.1\r\n" + login.cookie + "\r\n\r\n";
    send(sysop, text.data(), text.size(), MSG_NOSIGNAL);
    EXPECT_NE(read_reply(sysop, "logged in from").find("text/event-stream"), std::string::npos);
    EXPECT_TRUE(logged("console: a connection from 127.0.0.1:"));
    EXPECT_TRUE(logged("had no login within 3 seconds; it is closed"));
    // Nothing at all may be sent to the silent connection before it is closed. The read that
    // follows must return 0, an orderly end; an error such as a reset would give -1 and fail.
    EXPECT_EQ(read_reply(silent, "", 10s), "");
    char byte = 0;
    EXPECT_EQ(read(silent, &byte, 1), 0) << "the silent connection is still open";
    // The sysop's stream goes on: a new line reaches it.
    EXPECT_EQ(request(port, "POST", "/console/api/unlock", "{\"name\":\"Al Caller\"}", {login.cookie, login.csrf}).status,
              204);
    // Asked only after the silent connection is seen closed, when this one is about as old: what
    // keeps it open is its session and not a later start.
    EXPECT_NE(read_reply(sysop, "unlocked the account").find("unlocked the account"), std::string::npos);
    close(silent);
    close(sysop);
}

TEST_F(SysopConsole, MetricsAreReadFromTheHostsOwnMachineAsPrometheusText) {
    const auto host = start();
    const Response r = request(host->console_port(), "GET", "/console/metrics");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("content-type: text/plain; version=0.0.4"), std::string::npos);
    // NAME, or NAME{label="value"}, a blank and a whole number; or a comment naming a metric.
    const auto sample = [](const std::string& line) {
        const size_t name_end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
        if (name_end == 0 || name_end == std::string::npos) return false;
        size_t at = name_end;
        if (line[at] == '{') {
            const size_t close = line.find("\"} ", at);
            if (close == std::string::npos || line.compare(at, 8, "{entry=\"") != 0) return false;
            at = close + 2;
        }
        return line[at] == ' ' && at + 1 < line.size() && line.find_first_not_of("0123456789", at + 1) == std::string::npos;
    };
    // Both prefixes are 15 characters long, so the search for a blank starts inside the metric's
    // name: a comment that stops after the name, with no help text or type, is refused.
    const auto comment = [](const std::string& line) {
        return (line.rfind("# HELP marrick_", 0) == 0 || line.rfind("# TYPE marrick_", 0) == 0) && line.find(' ', 15) != std::string::npos;
    };
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t end = r.body.find('\n'); end != std::string::npos; from = end + 1, end = r.body.find('\n', from)) {
        const std::string line = r.body.substr(from, end - from);
        EXPECT_TRUE(sample(line) || comment(line)) << line;
        if (line.rfind("# TYPE ", 0) == 0) names.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
    // The loop takes only lines that end in a newline and leaves from just after the last one. A
    // final line without its newline, which the text format does not allow, would leave from short
    // of the body's end.
    EXPECT_EQ(from, r.body.size());
    // The names were collected from the TYPE lines, so a metric counts as present by being
    // declared, even where it has no sample yet.
    for (const char* name : {"marrick_calls_total", "marrick_nodes_in_use", "marrick_redemptions_total",
                             "marrick_failed_logins_total", "marrick_refused_calls_total",
                             "marrick_interrupted_redemptions"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

TEST_F(SysopConsole, WhatABrowserSendsIsBounded) {
    const auto host = start();
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    const std::string long_name(5000, 'a');
    // These login bodies are sent without a cookie: the bounds on size, type and shape hold before
    // anyone is known. A form's content type is refused because a page of another site can post a
    // form without asking first, while JSON makes the browser ask.
    EXPECT_EQ(request(port, "POST", "/console/api/login", "{\"name\":\"" + long_name + "\",\"password\":\"x\"}").status,
              413);
    EXPECT_EQ(request(port, "POST", "/console/api/login", "name=Jo&password=x",
                      {"Content-Type: application/x-www-form-urlencoded"})
                  .status,
              415);
    EXPECT_EQ(request(port, "POST", "/console/api/login", "{\"name\":{\"nested\":1},\"password\":\"x\"}").status, 400);
    // Headers past the library's pool are refused before any page is looked at.
    const Response huge = request(port, "GET", "/console/api/nodes", "", {login.cookie, "X-Filler: " + long_name});
    EXPECT_NE(huge.status, 200);
    EXPECT_EQ(request(port, "GET", "/console/api/search?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9", "", {login.cookie}).status,
              400);
    EXPECT_EQ(request(port, "GET", "/console/api/search?user=" + std::string(600, 'x'), "", {login.cookie}).status, 400);

    // Activity streams: a bounded number at once, each beginning with the log's last lines.
    std::vector<int> streams;
    // Each stream is read until the login's own line has come, which shows that it is open and
    // starts with past lines. The telnet line must be missing because front=console filters those
    // past lines too. The eight sockets stay open, as the ninth request gets 503 only while the
    // places are taken.
    for (int i = 0; i < 8; ++i) {
        const int fd = connect_from(port);
        const std::string text = "GET /console/api/activity?front=console HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                 login.cookie + "\r\n\r\n";
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        const std::string came = read_reply(fd, "logged in from");
        EXPECT_NE(came.find("text/event-stream"), std::string::npos) << came;
        EXPECT_NE(came.find("data: "), std::string::npos);
        EXPECT_EQ(came.find("telnet: listening"), std::string::npos);
        streams.push_back(fd);
    }
    EXPECT_EQ(request(port, "GET", "/console/api/activity", "", {login.cookie}).status, 503);
    // A new line reaches every stream as it is written.
    EXPECT_EQ(request(port, "POST", "/console/api/lock", "{\"name\":\"Al Caller\"}", {login.cookie, login.csrf}).status,
              204);
    for (const int fd : streams) {
        EXPECT_NE(read_reply(fd, "locked the account").find("console: Jo Sysop locked the account Al Caller"),
                  std::string::npos);
        close(fd);
    }

    // Sessions: the least recently used goes when one more is made than the host holds.
    std::vector<Login> held;
    for (int i = 0; i < 64; ++i) held.push_back(log_in(port, kSysop, kPassword));
    // The first login and 64 more make 65 sessions. The first was last used for the lock above,
    // before the others were made, so it is the one to go, and the newest is still good.
    EXPECT_EQ(request(port, "GET", "/console/api/session", "", {login.cookie}).status, 401);
    EXPECT_EQ(request(port, "GET", "/console/api/session", "", {held.back().cookie}).status, 200);
}

// The answers of the door's files come through the session's routes as JSON, a bad query as 400.
TEST_F(SysopConsole, TheFilesAnswersAreRoutedWithTheSession) {
    // The door's totals file of 5 March (day 63 of the year, March): 4 today, 2 yesterday, 9 this
    // month, 70 in all, in little-endian words and the grand total's double word.
    const std::string totals = std::string("\x3f\0\x03\0\x04\0\x02\0\x09\0\x46\0\0\0", 14);
    // The length of 14 bytes, five words of 2 and a double word of 4, has to be given to the
    // string: without it the text would end at its first zero byte, leaving one byte in the file.
    dir_.write("tollex.tot", totals);
    // The clock is set to the file's own day, so its count for today is still today's. Counted
    // from 0, 5 March is day 31 + 28 + 4 = 63.
    const auto host = start({"--clock", "2026-03-05T09:00:00"});
    const int port = host->console_port();
    const Login login = log_in(port, kSysop, kPassword);
    ASSERT_EQ(login.response.status, 200);
    // The last column is how the body must begin, since the rest depends on the files. A parameter
    // that is not known, like colour, is refused even beside a good one rather than ignored. With
    // a session an unknown path is 404, where without one it was 401.
    const struct {
        const char* path;
        int status;
        const char* begins;
    } cases[] = {
        {"/console/api/totals", 200, "{\"today\":4,\"yesterday\":2,\"month\":9,\"total\":70,\"recorded\":true}"},
        {"/console/api/redemptions?by=day", 200, "{\"by\":\"day\""},
        {"/console/api/redemptions?by=month", 200, "{\"by\":\"month\""},
        {"/console/api/redemptions?by=week", 400, "{\"error\":"},
        {"/console/api/search?user=Al%20Caller", 200, "{\"lines\":"},
        {"/console/api/search?code=short", 400, "{\"error\":"},
        {"/console/api/check", 200, "{\"findings\":"},
        {"/console/api/search?user=Al&colour=red", 400, "{\"error\":"},
        {"/console/api/nothing", 404, "{\"error\":"},
    };
    for (const auto& c : cases) {
        const Response r = request(port, "GET", c.path, "", {login.cookie});
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        EXPECT_EQ(r.body.rfind(c.begins, 0), 0u) << c.path << " " << r.body;
        EXPECT_NE(r.headers.find("content-type: application/json; charset=utf-8"), std::string::npos) << c.path;
    }
}

// With a certificate the console is HTTPS, and its cookie goes only over TLS.
TEST_F(SysopConsole, UnderTlsTheCookieIsSecure) {
    // A throwaway certificate signed by its own key. The key is written without a passphrase,
    // since nobody is there to type one when the host starts.
    const testsupport::ProcessResult made = testsupport::run_process(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                             "2", "-subj", "/CN=127.0.0.1", "-keyout", dir_.path("key.pem"), "-out", dir_.path("cert.pem")},
        "", 60);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto host = start({"--web-cert", dir_.path("cert.pem"), "--web-key", dir_.path("key.pem")});
    const std::string url = "https://127.0.0.1:" + std::to_string(host->console_port()) + "/console/api/login";
    // curl makes the TLS connection here; it is told to accept the unknown signer and to print the
    // headers, which keep the case the host sent.
    const testsupport::ProcessResult login = testsupport::run_process(
        "/usr/bin/curl",
        {"-k", "-s", "-i", "--max-time", "30", "-H", "Content-Type: application/json", "--data",
         std::string("{\"name\":\"") + kSysop + "\",\"password\":\"" + kPassword + "\"}", url},
        "", 60);
    EXPECT_NE(login.out.find("HttpOnly; SameSite=Strict; Secure"), std::string::npos) << login.out << login.err;
    // Plain HTTP on the TLS port gets no console.
    EXPECT_NE(request(host->console_port(), "GET", "/console/api/nodes").status, 401);
}

TEST(SysopConsoleCommands, TheSysopCommandsNameAccountsThatExist) {
    testsupport::ScratchDir dir;
    telnettest::add_account(dir, kSysop, kPassword);
    // Puts the shared words around a step's own: for list the command is user sysop list --dir and
    // the scratch directory. The arguments are taken by value, so the table's rows are not
    // changed.
    const auto run = [&dir](std::vector<std::string> args) {
        args.insert(args.begin(), {"user", "sysop"});
        args.insert(args.end(), {"--dir", dir.dir()});
        return testsupport::run_process(testsupport::marrick_sim_path(), args, "", 30);
    };
    // The rows are one story and must stay in order: each starts from the list of sysops the row
    // before left behind. The same add succeeds, then fails as a repeat, then succeeds again after
    // the remove, and the last row leaves the one name that is checked below. Case does not matter
    // in the names given, and the replies use the account's spelling.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } steps[] = {
        {{"list"}, 0, "no sysop is named"},
        {{"add", "Nobody"}, 1, "no user \"Nobody\""},
        {{"add", "jo sysop"}, 0, "Jo Sysop is a sysop of the console now"},
        {{"add", "Jo Sysop"}, 1, "Jo Sysop is a sysop already"},
        {{"remove", "Nobody"}, 1, "Nobody is no sysop"},
        {{"remove", "JO SYSOP"}, 0, "Jo Sysop is no sysop of the console now"},
        {{"add", "Jo Sysop"}, 0, "is a sysop of the console now"},
    };
    for (const auto& step : steps) {
        const testsupport::ProcessResult r = run(step.args);
        EXPECT_EQ(r.exit_code, step.exit_code) << step.args[0] << r.err;
        EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
    }
    // The names go to standard output and the messages to the error stream, so a script can read
    // the list without picking words out of it.
    EXPECT_EQ(run({"list"}).out, "Jo Sysop\n");
    EXPECT_EQ(dir.read("sysops.dat"), "Jo Sysop\n");

    // A new BBS's manager is its first sysop.
    const std::string bbs = dir.dir() + "/new-bbs";
    // The manager's password is handed to init on its standard input, ended by a newline as if
    // typed.
    const testsupport::ProcessResult made =
        testsupport::run_process(testsupport::marrick_sim_path(),
                                 {"init", bbs, "--system", "Harbour BBS", "--manager", "Mo Manager"}, kPassword + std::string("\n"), 30);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(testsupport::run_process(testsupport::marrick_sim_path(), {"user", "sysop", "list", "--dir", bbs}, "", 30).out,
              "Mo Manager\n");
}

}  // namespace
