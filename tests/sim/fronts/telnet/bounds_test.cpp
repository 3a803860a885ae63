// What one telnet caller can cost the host, through real sockets: its memory, its logs, its
// processor, and what a stop or a killed door leaves of the callers' codes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/session/fixtures.h"
#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using testsupport::count;
using Clock = std::chrono::steady_clock;

const std::string kMenu = "Enter Option: ";
const std::string kCodePrompt = "Enter your code or 'quit': ";

std::string proc_field(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return std::string();
}

long rss_kib(pid_t pid) { return std::stol(proc_field(pid, "status", "VmRSS:")); }

// User and system time of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> found;
    for (pid_t child; in >> child;) found.push_back(child);
    return found;
}

std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The host's doors: the children of its door starter.
std::vector<pid_t> doors_of(pid_t host) {
    for (const pid_t child : children_of(host)) {
        if (process_name(child) == "door-starter") return children_of(child);
    }
    return {};
}

int file_mode(const testsupport::ScratchDir& node, const std::string& name) {
    struct stat status {};
    if (stat(node.path(name).c_str(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & 0777);
}

// Sends `unit` over and over without reading anything, until the host has taken nothing for
// `stall` or `cap` bytes are sent; the bytes sent.
size_t send_until_stalled(int fd, const std::string& unit, size_t cap, std::chrono::milliseconds stall) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string chunk;
    while (chunk.size() < 65536) chunk += unit;
    size_t sent = 0;
    while (sent < cap) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(stall.count())) <= 0) break;
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
    fcntl(fd, F_SETFL, flags);
    return sent;
}

void write_codes(const testsupport::ScratchDir& node, int codes) {
    std::string list = std::to_string(codes) + "\r\n";
    for (int i = 0; i < codes; ++i) list += "TEL-" + std::to_string(10 + i / 1000) + "-" + std::to_string(100 + i % 900) + "\r\n";
    node.write("tollex.dat", list);
}

std::string code_of(int i) { return "TEL-" + std::to_string(10 + i / 1000) + "-" + std::to_string(100 + i % 900); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A caller who types and never reads: at the login and in the door, the host takes its keys
// only while its echo fits under the bound on what is queued for one caller (1 MiB), then waits
// for it to read. Its memory grows by little more than the bound; the caller who reads again is
// served again.
TEST(TelnetBounds, ACallerWhoDoesNotReadIsNoLongerReadFrom) {
    constexpr long kBoundKib = 1024;
    for (const bool in_door : {false, true}) {
        SCOPED_TRACE(in_door ? "in the door" : "at the login");
        testsupport::ScratchDir node;
        set_up_node(node);
        add_account(node, "Jo Caller", "password1");
        Host host(node, {});
        Caller c(host.port());
        if (in_door) {
            c.log_in("Jo Caller", "password1");
            c.wait_for(kMenu);
        } else {
            c.wait_for("User name: ");
        }
        const long before = rss_kib(host.pid());
        // "x" and DEL: a line that never ends, whose echo is twice as long as what is typed.
        const size_t sent = send_until_stalled(c.fd(), "x\x7f", size_t{64} << 20, 2s);
        const long grown = rss_kib(host.pid()) - before;
        EXPECT_LT(sent, size_t{16} << 20) << "the host read on without end";
#ifndef __SANITIZE_ADDRESS__  // whose quarantine keeps what the host frees
        EXPECT_LT(grown, 8 * kBoundKib) << "the host's memory grew by " << grown << " KiB for " << sent << " bytes";
#else
        (void)grown;
        (void)kBoundKib;
#endif
        // Read again, and the host reads on: the line typed then is taken. (The send waits for
        // room that only the reading makes.)
        std::thread last_keys([&c, in_door] { c.send(in_door ? "\rX\r" : "\r"); });
        EXPECT_FALSE(c.read_until(in_door ? "Goodbye from Marrick BBS." : "User name: ", 60s).empty())
            << c.text().size() << " bytes read" << (c.closed() ? ", closed" : "");
        last_keys.join();
    }
}

TEST(TelnetBounds, EmptyNamesAtTheLoginCountAsFailures) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Jo Caller", "password1");
    Host host(node, {});
    Caller c(host.port());
    c.wait_for("User name: ");
    c.send("\r\r\r\r\r\r");
    c.wait_for("Too many failed attempts. Goodbye.");
    EXPECT_TRUE(c.wait_closed());
}

// Bare Enters without end fill the door's input queue: each lost line is counted, and the host
// writes one line for it, then the count once a minute of the machine clock at most (or when the
// call ends). At 600 times the clock's rate a minute is a tenth of a second, so the lines the
// flood may cost are bounded by how long it lasted.
TEST(TelnetBounds, AFloodOfEntersIsLoggedOnceThenCounted) {
    for (const int rate : {1, 600}) {
        SCOPED_TRACE("--clock-rate " + std::to_string(rate));
        testsupport::ScratchDir node;
        set_up_node(node);
        add_account(node, "Jo Caller", "password1");
        // The login's own limit runs on the machine clock too: at 600 times it would close a slow login.
        Host host(node, {"--clock-rate", std::to_string(rate), "--idle-minutes", "0", "--login-seconds", "0"});
        const Clock::time_point started = Clock::now();
        {
            Caller c(host.port());
            c.log_in("Jo Caller", "password1");
            c.wait_for(kMenu);
            c.send(std::string(200000, '\r'));
            shutdown(c.fd(), SHUT_WR);  // all of it is read, then the call ends
            EXPECT_TRUE(wait_until([&] { return count(node.read("activity.log"), "telnet: connection closed") == 1; },
                                   120s));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        host.stop();
        const std::string log = node.read("activity.log");
        const size_t plain = count(log, "a typed line is lost\n");
        const size_t counted = count(log, "a typed line is lost ... ");
        if (rate == 1) {
            EXPECT_EQ(plain, 1u) << log;
            EXPECT_EQ(counted, 1u) << log;  // when the call ended
        } else {
            EXPECT_LE(plain + counted, static_cast<size_t>(seconds * rate / 60) + 2) << log;
        }
        EXPECT_LE(count(host.err(), "a typed line is lost"), plain + counted) << host.err();
        EXPECT_LT(log.size(), 4096u + (plain + counted) * 128) << log;
        // The callers' names and addresses are the sysop's to read, as the passwords are.
        EXPECT_EQ(file_mode(node, "activity.log"), 0600);
        EXPECT_EQ(file_mode(node, "users.dat"), 0600);
    }
}

TEST(TelnetBounds, WhoIsOnIsTheSysopsToRead) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Jo Caller", "password1");
    Host host(node, {});
    ASSERT_TRUE(wait_until([&] { return node.exists("who.txt"); }));
    EXPECT_EQ(file_mode(node, "who.txt"), 0600);
}

// The manager searches a log of 200,000 lines and does not read, then hangs up with the host's
// queue for it full: the backlog goes with the caller, the door finds carrier lost at its next
// output and ends with 1 at once, and the host spends no processor time waiting for it.
TEST(TelnetBounds, AHangUpWithAFullScreenEndsTheDoorAtOnce) {
    testsupport::ScratchDir node;
    set_up_node(node);
    node.write("tollex.cfg", session::one_entry_config("Sysop"));
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n";
    node.write("tollex.log", log);
    add_account(node, "Sysop", "password1");
    Host host(node, {});
    Caller c(host.port());
    c.log_in("Sysop", "password1");
    c.wait_for(kMenu);
    const int small = 4096;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.send("S\r3\rjo caller\r");
    c.wait_for("Entry 1: ");
    // The caller reads no more: the host keeps what it cannot send until its queue for the
    // caller is full, and the door is then held, which costs the host next to nothing.
    std::vector<long> ticks_seen;
    const bool quiet = wait_until([&] {
        ticks_seen.push_back(cpu_ticks(host.pid()));
        return ticks_seen.size() > 50 && ticks_seen.back() - ticks_seen[ticks_seen.size() - 50] <= 5;
    });
    if (!quiet) {
        std::string last;
        for (size_t i = ticks_seen.size() > 60 ? ticks_seen.size() - 60 : 1; i < ticks_seen.size(); ++i)
            last += " " + std::to_string(ticks_seen[i] - ticks_seen[i - 1]);
        host.stop();
        FAIL() << "the host never went quiet; its last ticks, sample by sample:" << last << "\n"
               << node.read("activity.log").substr(0, 4000) << host.err();
    }
    const long ticks = cpu_ticks(host.pid());
    const Clock::time_point dropped = Clock::now();
    c.drop();
    ASSERT_TRUE(wait_until([&] { return node.read("activity.log").find("door ended") != std::string::npos; }));
    const double seconds = std::chrono::duration<double>(Clock::now() - dropped).count();
    const std::string activity = node.read("activity.log");
    EXPECT_NE(activity.find("node 1: door ended with exit code 1"), std::string::npos) << activity;
    EXPECT_LT(seconds, 5.0);
    EXPECT_LT(cpu_ticks(host.pid()) - ticks, sysconf(_SC_CLK_TCK)) << "the host spun after the hang-up";
}

// Each caller redeems one code a call, call after call, until the host stops: the stop asks the
// doors first, so every door ends by itself (none is signalled), and every code recorded as used
// is logged, counted in the totals and credited to its caller. On the old host the record
// request's reply comes on the input queue with the terminate, so a door can take the terminate
// between a logged code and the caller's "Updated your account".
class StopOnHost : public testing::TestWithParam<const char*> {};

TEST_P(StopOnHost, AStopWhileCallersRedeemLosesNoCode) {
    constexpr int kCallers = 16;
    testsupport::ScratchDir node;
    set_up_node(node);
    write_codes(node, 2000);
    add_callers(node, kCallers, "password1");
    Host host(node, {"--nodes", std::to_string(kCallers), "--host-version", GetParam()});
    std::atomic<int> redeemed{0};
    std::atomic<int> next_code{0};
    std::atomic<bool> stopping{false};
    std::atomic<int> staying{0};
    std::vector<std::thread> calls;
    for (int i = 0; i < kCallers; ++i) {
        calls.emplace_back([i, &host, &redeemed, &next_code, &stopping, &staying] {
            while (!stopping) {
                Caller c(host.port());
                if (c.read_until("User name: ").empty()) return;
                c.send(caller_name(i) + "\r");
                if (c.read_until("Password: ").empty()) return;
                c.send("password1\r");
                if (c.read_until(kMenu, 60s).empty()) return;
                // A caller whose redemption ends once every caller could have redeemed stays in
                // its call and goes on redeeming until the stop ends it; one that finished before
                // leaves and calls again. Only the callers that stay are counted: one on its way
                // out may be gone before the host takes the stop, however slowly it takes it.
                bool stays = false;
                do {
                    c.send("R\r");
                    if (c.read_until(kCodePrompt, 60s).empty()) return;
                    c.send(code_of(next_code++) + "\r");
                    if (c.read_until(kMenu, 60s).empty()) return;
                    if (++redeemed >= kCallers && !stays) {
                        stays = true;
                        ++staying;
                    }
                } while (stays);
                c.send("X\r");
                if (c.read_until("Goodbye from Marrick BBS.", 60s).empty()) return;
            }
        });
    }
    // The stop comes while half the callers or more are in the door to stay.
    ASSERT_TRUE(wait_until([&] { return staying >= kCallers / 2; }, 120s));
    stopping = true;
    EXPECT_EQ(host.stop(), 130) << host.err();
    for (std::thread& t : calls) t.join();

    const std::string activity = node.read("activity.log");
    EXPECT_EQ(activity.find("door ended by signal"), std::string::npos) << activity;
    // "node 0: stopping: N callers told, M doors ended, 0 signalled": the stop met the callers
    // in the door, and no door needed a signal.
    const size_t stop_at = activity.find("node 0: stopping: ");
    ASSERT_NE(stop_at, std::string::npos) << activity;
    const std::string stop_line = activity.substr(stop_at, activity.find('\n', stop_at) - stop_at);
    const size_t ended_at = stop_line.find(" told, ") + 7;
    EXPECT_GE(std::atoi(stop_line.c_str() + ended_at), kCallers / 2) << stop_line;
    EXPECT_NE(stop_line.find(" ended, 0 signalled"), std::string::npos) << stop_line;
    std::set<std::string> used;
    for (const std::string& code : lines_of(node.read("tollex.dup"))) used.insert(code);
    std::set<std::string> logged;
    std::map<std::string, int> per_caller;
    const std::vector<std::string> log = lines_of(node.read("tollex.log"));
    for (const std::string& line : log) {
        const size_t code_at = line.find(": ") + 2;
        const size_t name_at = line.find(": ", code_at) + 2;
        logged.insert(line.substr(code_at, name_at - 2 - code_at));
        ++per_caller[line.substr(name_at, line.find(": ", name_at) - name_at)];
    }
    EXPECT_EQ(used, logged);
    EXPECT_GE(used.size(), static_cast<size_t>(kCallers));
    const std::string totals = node.read("tollex.tot");
    ASSERT_EQ(totals.size(), 14u);
    uint32_t grand_total = 0;
    for (int i = 0; i < 4; ++i) grand_total |= static_cast<uint32_t>(static_cast<uint8_t>(totals[10 + i])) << (8 * i);
    EXPECT_EQ(grand_total, log.size());
    for (int i = 0; i < kCallers; ++i) {
        const std::string record =
            testsupport::run_process(testsupport::marrick_sim_path(),
                                     {"user", "show", caller_name(i), "--dir", node.dir()}, "", 30)
                .out;
        EXPECT_NE(record.find("credits=" + std::to_string(500 * per_caller[caller_name(i)]) + "\n"), std::string::npos)
            << caller_name(i) << "\n" << record;
    }
}

INSTANTIATE_TEST_SUITE_P(TelnetBounds, StopOnHost, testing::Values("7.05", "6.60"),
                         [](const testing::TestParamInfo<const char*>& version) {
                             std::string name = std::string("host_") + version.param;
                             for (char& c : name) c = c == '.' ? '_' : c;
                             return name;
                         });

// A door killed by hand just after it recorded a code as used (the code is put in tollex.dup as
// the door would have): the host names the code and its caller as the door ends, and warns of it
// again at its next start, so that the sysop can credit it by hand.
TEST(TelnetBounds, AKilledRedemptionIsNamedWithItsCaller) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Jo Caller", "password1");
    // OLD was there before the door started: no door of this run is to blame for it.
    node.write("tollex.dup", "ABC-12-345\r\nOLD-00-000\r\n");
    node.write("tollex.log", "01/05/93: ABC-12-345: Ann Other: 40 lvl 'Gold tier'\r\n");
    const std::string named =
        "an interrupted redemption: the code 'XYZ-98-765' is in tollex.dup with no line in tollex.log; "
        "its caller was Jo Caller (";
    {
        Host host(node, {});
        Caller c(host.port());
        c.log_in("jo caller", "password1");
        c.wait_for(kMenu);
        node.write("tollex.dup", "ABC-12-345\r\nOLD-00-000\r\nXYZ-98-765\r\n");
        const std::vector<pid_t> doors = doors_of(host.pid());
        ASSERT_EQ(doors.size(), 1u);
        kill(doors[0], SIGKILL);
        EXPECT_TRUE(c.wait_closed());
        ASSERT_TRUE(wait_until([&] { return node.read("activity.log").find(named) != std::string::npos; }))
            << node.read("activity.log");
        EXPECT_NE(node.read("activity.log").find(named + "the door ended by signal 9); credit it by hand"),
                  std::string::npos);
        host.stop();
    }
    Host again(node, {});
    ASSERT_TRUE(wait_until([&] { return count(node.read("activity.log"), named) == 2; }));
    EXPECT_NE(node.read("activity.log").find("node 0: marrick-sim: " + named + "as the activity log says)"),
              std::string::npos)
        << node.read("activity.log");
    EXPECT_EQ(count(node.read("activity.log"), "'ABC-12-345' is in tollex.dup"), 0u);
    EXPECT_EQ(count(node.read("activity.log"), "'OLD-00-000' is in tollex.dup with no line in tollex.log; its caller"),
              0u);
    EXPECT_EQ(count(node.read("activity.log"), "a code without its log line: the code 'OLD-00-000'"), 2u);
}

// Used codes without a log line by the thousand (a used-codes list brought over from another
// board): the host's start names three and counts the rest.
TEST(TelnetBounds, TheStartNamesAFewUnloggedCodesAndCountsTheRest) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Jo Caller", "password1");
    std::string dup;
    for (int i = 0; i < 5000; ++i) dup += "IMP-" + std::to_string(100000 + i) + "\r\n";
    node.write("tollex.dup", dup);
    Host host(node, {});
    {
        Caller c(host.port());
        c.log_in("jo caller", "password1");
        c.wait_for(kMenu);
    }
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "is in tollex.dup with no line in tollex.log"), 3u) << log;
    EXPECT_NE(log.find("a code without its log line: the code 'IMP-100000'"), std::string::npos) << log;
    EXPECT_NE(log.find("... and 4997 more codes in tollex.dup with no line in tollex.log: run marrick-sim check"),
              std::string::npos)
        << log;
}

}  // namespace
