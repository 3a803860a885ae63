// Redemptions by telnet callers on many nodes at once: what the door files and counts must agree
// exactly, however the callers' calls interleave or end.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using testsupport::count;

// Each test sets up a scratch node with a code list and accounts, starts a host on it, and lets
// callers redeem over telnet, in threads where several call at once. Once the calls are over and
// the host is stopped, it compares separate traces of the same redemptions: the used-code file,
// the door's log, the binary total, the activity log and the stored accounts. Stopping the host
// first matters, as the files are then read after the calls' work on them.
constexpr int kCallers = 32;
const std::string kCodePrompt = "Enter your code or 'quit': ";
const std::string kUpdated = "Updated your account:";
const std::string kTaken = "Someone already entered that code.";

// The number is split over the last two groups: 2 gives TEL-00-002 and 1234 gives TEL-01-234.
// Codes are distinct for i from 0 to 99999, after which they repeat.
std::string code_of(int i) {
    char code[16];
    std::snprintf(code, sizeof code, "TEL-%02d-%03d", i / 1000 % 100, i % 1000);
    return code;
}

// A code list of `codes` codes, DOS text.
void write_codes(const testsupport::ScratchDir& node, int codes) {
    std::string list = std::to_string(codes) + "\r\n";
    for (int i = 0; i < codes; ++i) list += code_of(i) + "\r\n";
    node.write("tollex.dat", list);
}

// Splits at LF and drops one CR before it. A final line end adds no empty entry, so "a\r\nb\r\n"
// gives two lines and empty text none, which lets the tests use the size as a record count. Blank
// lines in the middle are kept and counted.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Reads the last four of the file's 14 bytes as a little-endian number: 20 00 00 00 in hex is 32.
// No file means nothing was counted, while a file of another size gives the largest value, which
// fails both the equality and the upper-bound checks. The cast to uint8_t keeps a byte of 0x80 or
// more from being sign-extended.
uint32_t grand_total(const testsupport::ScratchDir& node) {
    if (!node.exists("tollex.tot")) return 0;
    const std::string t = node.read("tollex.tot");
    if (t.size() != 14) return 0xFFFFFFFF;
    uint32_t total = 0;
    for (int i = 0; i < 4; ++i) total |= static_cast<uint32_t>(static_cast<uint8_t>(t[10 + i])) << (8 * i);
    return total;
}

// Asks the program itself for the account and returns only its standard output. The exit code is
// not looked at, so a failed run shows up as a missing credits line.
std::string stored_record(const testsupport::ScratchDir& node, const std::string& name) {
    return testsupport::run_process(testsupport::marrick_sim_path(), {"user", "show", name, "--dir", node.dir()}, "",
                                    30)
        .out;
}

// Caller `i` logs in, redeems `code`, and leaves; what it saw after the code.
std::string redeem(int port, int i, const std::string& code) {
    Caller c(port);
    c.log_in(caller_name(i), "password1");
    c.wait_for("Enter Option: ", 60s);
    c.send("R\r\n");
    c.wait_for(kCodePrompt, 60s);
    c.send(code + "\r\n");
    // Waits for the menu and not for one particular answer, so a caller who is refused the code
    // gets through the same steps as one who is credited.
    const std::string after = c.wait_for("Enter Option: ", 60s);
    c.send("X\r\n");
    c.wait_for("Goodbye from Marrick BBS.\r\n", 60s);
    return after;
}

TEST(TelnetRedemption, ThirtyTwoCallersEachRedeemTheirOwnCode) {
    testsupport::ScratchDir node;
    set_up_node(node);
    write_codes(node, kCallers + 4);
    add_callers(node, kCallers, "password1");
    Host host(node, {"--nodes", std::to_string(kCallers), "--strict"});
    std::vector<std::string> seen(kCallers);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCallers; ++i) {
        // The vector already has its full size, so each thread writes its own element without a
        // lock; i is copied because the loop changes it.
        calls.emplace_back([i, &host, &seen] { seen[static_cast<size_t>(i)] = redeem(host.port(), i, code_of(i)); });
    }
    for (std::thread& t : calls) t.join();
    EXPECT_EQ(host.stop(), 130) << host.err();

    // A set ignores order, as callers finish in any order, but it also hides duplicates. The line
    // count below catches those: 33 lines holding 32 different codes would pass the set comparison
    // alone.
    std::set<std::string> used;
    for (const std::string& line : lines_of(node.read("tollex.dup"))) used.insert(line);
    std::set<std::string> expected;
    for (int i = 0; i < kCallers; ++i) {
        expected.insert(code_of(i));
        EXPECT_NE(seen[static_cast<size_t>(i)].find(kUpdated), std::string::npos) << i << seen[static_cast<size_t>(i)];
        EXPECT_NE(stored_record(node, caller_name(i)).find("credits=500\n"), std::string::npos) << caller_name(i);
    }
    EXPECT_EQ(used, expected);
    EXPECT_EQ(lines_of(node.read("tollex.dup")).size(), static_cast<size_t>(kCallers));
    EXPECT_EQ(lines_of(node.read("tollex.log")).size(), static_cast<size_t>(kCallers));
    EXPECT_EQ(grand_total(node), static_cast<uint32_t>(kCallers));
    EXPECT_EQ(count(node.read("activity.log"), ": Entered correct tollex code\n"), static_cast<size_t>(kCallers));
}

TEST(TelnetRedemption, ThirtyTwoCallersRaceForOneCodeAndOneWins) {
    testsupport::ScratchDir node;
    set_up_node(node);
    write_codes(node, 4);
    add_callers(node, kCallers, "password1");
    Host host(node, {"--nodes", std::to_string(kCallers), "--strict"});
    std::vector<std::string> seen(kCallers);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCallers; ++i) {
        calls.emplace_back([i, &host, &seen] { seen[static_cast<size_t>(i)] = redeem(host.port(), i, code_of(2)); });
    }
    for (std::thread& t : calls) t.join();
    EXPECT_EQ(host.stop(), 130) << host.err();

    int credited = 0, told = 0;
    for (int i = 0; i < kCallers; ++i) {
        credited += seen[static_cast<size_t>(i)].find(kUpdated) != std::string::npos;
        told += seen[static_cast<size_t>(i)].find(kTaken) != std::string::npos;
    }
    // Together these account for all 32 callers: one credited and 31 told the code is taken. A
    // caller shown neither text leaves a sum short.
    EXPECT_EQ(credited, 1);
    EXPECT_EQ(told, kCallers - 1);
    int rich = 0;
    for (int i = 0; i < kCallers; ++i) rich += stored_record(node, caller_name(i)).find("credits=500\n") != std::string::npos;
    EXPECT_EQ(rich, 1);
    EXPECT_EQ(lines_of(node.read("tollex.dup")), std::vector<std::string>{code_of(2)});
    EXPECT_EQ(lines_of(node.read("tollex.log")).size(), 1u);
    EXPECT_EQ(grand_total(node), 1u);
}

// The caller drops the connection just after the code's Enter, at a different moment each
// round: carrier is lost wherever the door then is. Whatever the door had reached, the code,
// the log line, the host's log line and the credit go together; the totals never count more.
TEST(TelnetRedemption, ADroppedCallMidRedemptionLeavesTheFilesConsistent) {
    // Every delay gets a fresh node, so a code filed in one round cannot be mistaken for the next
    // round's.
    for (const int delay_us : {0, 200, 1000, 3000, 10000, 30000}) {
        testsupport::ScratchDir node;
        set_up_node(node);
        write_codes(node, 4);
        add_callers(node, 1, "password1");
        {
            Host host(node, {"--strict"});
            {
                Caller c(host.port());
                c.log_in(caller_name(0), "password1");
                c.wait_for("Enter Option: ");
                c.send("R\r\n");
                c.wait_for(kCodePrompt);
                c.send(code_of(1) + "\r\n");
                usleep(static_cast<useconds_t>(delay_us));
                c.drop();
            }
            // The host is stopped only after it has logged the closed connection, so that the
            // dropped line and not the shutdown is what ends the call.
            EXPECT_TRUE(wait_until(
                [&node] { return node.read("activity.log").find("connection closed") != std::string::npos; }));
            EXPECT_EQ(host.stop(), 130) << host.err();
        }
        // Whether the code was filed is the reference the other traces are held to; either outcome
        // is accepted, but a partly written line fails.
        const bool coded = lines_of(node.read("tollex.dup")) == std::vector<std::string>{code_of(1)};
        const bool logged = lines_of(node.read("tollex.log")).size() == 1;
        const bool credited = stored_record(node, caller_name(0)).find("credits=500\n") != std::string::npos;
        const bool host_logged = count(node.read("activity.log"), "Entered correct tollex code") == 1;
        SCOPED_TRACE("delay " + std::to_string(delay_us) + " us");
        EXPECT_TRUE(coded || node.read("tollex.dup").empty()) << node.read("tollex.dup");
        EXPECT_EQ(logged, coded);
        EXPECT_EQ(credited, coded);
        EXPECT_EQ(host_logged, coded);
        // The total may lag behind a filed code, so 0 passes with the code filed, but 1 without it
        // does not.
        EXPECT_LE(grand_total(node), coded ? 1u : 0u);
        EXPECT_NE(node.read("activity.log").find("telnet: hang-up"), std::string::npos);
    }
}

}  // namespace
