// What a redemption leaves in the used-codes file and the redemption log when those files do not
// end as the door writes them, when a write or a close fails, and when nodes redeem at once: no
// code is credited twice, and no node's line is lost to another node's failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

const std::string kCodes = "2\r\nABC-12-345\r\nDEF-67-890\r\n";
const std::string kClock = "2026-03-05T10:00:00";
const std::string kUpdated = "Updated your account:\r  Gold tier\r";
const std::string kUsed = "Someone already entered that code.\r";
const std::string kLogLine = "03/05/126: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n";

std::string field(const std::string& record, const std::string& name) {
    const size_t at = record.find(name + "=");
    if (at == std::string::npos) return "(none)";
    const size_t from = at + name.size() + 1;
    return record.substr(from, record.find('\n', from) - from);
}

// Jo Caller (100 credits) on a node whose one entry, Gold tier, gives 500; Jo is its manager.
struct Node : Session {
    Node() {
        write("tollex.cfg", one_entry_config("Jo Caller"));
        write("tollex.dat", kCodes);
        write("users.dat", user_record("Jo Caller", 100, 10));
    }
    Result redeem(const std::string& code, std::vector<std::string> options = {}) const {
        options.insert(options.end(), {"--caller", "Jo Caller", "--clock", kClock});
        return run({"R", code, "X"}, options);
    }
    std::string credits() const { return field(stored_record("Jo Caller"), "credits"); }
};

// However a used-codes file ends, and wherever a Ctrl-Z stands in it, a code once recorded is
// found by every later call; a new line always starts a line of its own.
TEST(Records, NoEndOfTheUsedCodesFileLetsACodeBeCreditedAgain) {
    struct Case {
        const char* what;
        std::string before;  // tollex.dup before the first call
        std::string after;   // tollex.dup after the calls
    };
    const std::vector<Case> cases = {
        {"trailing Ctrl-Z", "ZZZ-00-000\r\n\x1a", "ZZZ-00-000\r\nABC-12-345\r\n"},
        {"no line end", "ZZZ-00-000", "ZZZ-00-000\r\nABC-12-345\r\n"},
        {"a CR and no line feed", "ZZZ-00-000\r", "ZZZ-00-000\r\nABC-12-345\r\n"},
        {"no line end, then Ctrl-Zs", "ZZZ-00-000\x1a\x1a\x1a", "ZZZ-00-000\r\nABC-12-345\r\n"},
        {"a Ctrl-Z alone", "\x1a", "ABC-12-345\r\n"},
    };
    for (const Case& c : cases) {
        Node s;
        s.write("tollex.dup", c.before);
        for (int call = 1; call <= 3; ++call) {
            const Result r = s.redeem("ABC-12-345");
            ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
            const bool credited = r.transcript.find(kUpdated) != std::string::npos;
            const bool refused = r.transcript.find(kUsed) != std::string::npos;
            EXPECT_EQ(credited, call == 1) << c.what << ", call " << call;
            EXPECT_EQ(refused, call > 1) << c.what << ", call " << call;
        }
        EXPECT_EQ(s.read("tollex.dup"), c.after) << c.what;
        EXPECT_EQ(s.read("tollex.log"), kLogLine) << c.what;
        EXPECT_EQ(s.credits(), "600") << c.what;
    }
}

TEST(Records, ACodeAfterACtrlZInTheMiddleIsUsed) {
    const std::vector<std::string> files = {
        "ZZZ-00-000\r\n\x1a" "ABC-12-345\r\nYYY-11-111\r\n",  // appended after a trailing Ctrl-Z
        "ZZZ-00-000\x1a" "ABC-12-345\r\n",                   // the same after a line without its end
        "\x1a\x1a" "abc-12-345",                              // at the start, in the other case
    };
    for (const std::string& before : files) {
        Node s;
        s.write("tollex.dup", before);
        const Result r = s.redeem("ABC-12-345");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.transcript.find(kUsed), std::string::npos) << r.transcript;
        EXPECT_EQ(s.read("tollex.dup"), before);
        EXPECT_EQ(s.credits(), "100");
        EXPECT_FALSE(s.exists("tollex.log"));
    }
}

// The log's end is mended as the used-codes file's is, and the manager's search reads past a
// Ctrl-Z: lines that an older append put after one are found.
TEST(Records, TheLogEndsInWholeLinesAndTheSearchReadsPastACtrlZ) {
    Node s;
    const std::string old_line = "01/05/93: DEF-67-890: Ann Other: 40 lvl 'Gold tier'";
    s.write("tollex.log", old_line + "\x1a");
    ASSERT_EQ(s.redeem("ABC-12-345").exit_code, 0);
    EXPECT_EQ(s.read("tollex.log"), old_line + "\r\n" + kLogLine);

    const std::string hidden = "02/01/94: GHI-24-680: Ann Other: 60 lvl 'Platinum tier'";
    s.write("tollex.log", old_line + "\r\n\x1a" + hidden + "\r\n\x1a");
    const Result r = s.run({"S", "3", "Ann Other", "", "x", "X"}, {"--caller", "Jo Caller"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("Entry 1: " + old_line + "\rEntry 2: " + hidden + "\rPress [ENTER]"),
              std::string::npos)
        << r.transcript;
}

// A close that fails after the line went out leaves the line in the file: the code is used,
// so the caller gets what they paid for.
TEST(Records, AFailedCloseOfTheUsedCodesFileAfterTheAppendStillCredits) {
    Node s;
    s.write("tollex.dup", "ZZZ-00-000\r\n");
    const Result r = s.redeem("ABC-12-345", {"--fail-close", "TOLLEX.DUP"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find(kUpdated), std::string::npos) << r.transcript;
    EXPECT_EQ(s.read("tollex.dup"), "ZZZ-00-000\r\nABC-12-345\r\n");
    EXPECT_EQ(s.read("tollex.log"), kLogLine);
    EXPECT_EQ(s.credits(), "600");
}

// Without the caller's record the door cannot credit: it records nothing either.
TEST(Records, ABadCallerRecordAddressRecordsNothing) {
    Node s;
    const Result r = s.redeem("ABC-12-345", {"--bad-caller-record"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("Error on account update\r"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("Updated your account"), std::string::npos) << r.transcript;
    EXPECT_FALSE(s.exists("tollex.dup"));
    EXPECT_FALSE(s.exists("tollex.log"));
    EXPECT_FALSE(s.exists("tollex.tot"));
    EXPECT_EQ(s.credits(), "100");
    EXPECT_EQ(s.activity_log().find("Entered correct"), std::string::npos);
}

// Six nodes redeem at once while the log has room for two lines: every node is credited, the
// log keeps exactly two whole lines, each of a node that was told its account was updated, and
// every other node is told the log could not be written. What goes wrong when nodes interleave
// badly does so in a few rounds of a hundred, so rounds run side by side. Returns what was
// wrong, or nothing.
std::string contention_round() {
    constexpr int kNodes = 6;
    auto caller = [](int node) { return "Caller " + std::to_string(node); };
    auto code = [](int node) { return "ABC-12-34" + std::to_string(node); };
    Session s;
    std::string users;
    std::string list = std::to_string(kNodes) + "\r\n";
    std::vector<NodeCaller> callers;
    for (int node = 1; node <= kNodes; ++node) {
        users += user_record(caller(node), 100, 10);
        list += code(node) + "\r\n";
        callers.push_back({node, caller(node), {"R", code(node), "X"}});
    }
    s.write("users.dat", users);
    s.write("tollex.cfg", one_entry_config());
    s.write("tollex.dat", list);
    // Log lines are 53 bytes: two fit, a third does not; the used codes (72 bytes) and the
    // totals all fit.
    const Result r = s.run_nodes(callers, {"--clock", kClock, "--file-size-limit", "150"});
    if (r.exit_code == 65) return "strict fault: " + r.err;
    const std::string log = s.read("tollex.log");
    std::string wrong;
    int logged = 0;
    for (int node = 1; node <= kNodes; ++node) {
        const std::string line = "03/05/126: " + code(node) + ": " + caller(node) + ": 40 lvl 'Gold tier'\r\n";
        const std::string screen = s.transcript(node);
        const bool failed = screen.find("Could not update tollex.log\r") != std::string::npos;
        const bool updated = screen.find(kUpdated) != std::string::npos;
        if (log.find(line) != std::string::npos) {
            ++logged;
            if (failed || !updated) wrong += "node " + std::to_string(node) + " logged but not told so; ";
        } else if (!failed) {
            wrong += "node " + std::to_string(node) + " not logged, yet not told; ";
        }
        const std::string credits = field(s.stored_record(caller(node)), "credits");
        if (credits != "600") wrong += "node " + std::to_string(node) + " has " + credits + " credits; ";
    }
    if (logged != 2 || log.size() != 2 * 53u) wrong += std::to_string(logged) + " lines logged; ";
    return wrong.empty() ? wrong : wrong + "the log:\n" + log;
}

TEST(RecordsContention, ALogWriteThatFailsTakesNoOtherNodesLine) {
    constexpr int kThreads = 8;
    constexpr int kRoundsEach = 12;
    std::vector<std::string> wrong(kThreads * kRoundsEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < kRoundsEach; ++i) wrong[t * kRoundsEach + i] = contention_round();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t round = 0; round < wrong.size(); ++round) {
        EXPECT_EQ(wrong[round], "") << "round " << round;
    }
}

}  // namespace
}  // namespace session
