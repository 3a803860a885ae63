// Option R as a caller meets it through marrick-sim: the screens, the account, and the three files
// that every redemption leaves, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

const std::string kCodes = "4\r\nABC-12-345\r\nDEF-67-890\r\nGHI-24-680\r\nJKL-13-579\r\n";
const std::string kVornCodes = "2\r\nVRN4711\r\nVRN0815\r\n";
const std::string kClock = "2026-03-05T10:00:00";

std::string banner(const std::string& variant) {
    return "\r\r\r         Paywick V1.7 for " + variant +
           "\r         Marrick BBS 7.05. Door written for Marrick 7.05\x1b[0m\r\r";
}

const std::string kMenu =
    "            \x1b[1;34mI) ... Information\r            R) ... Redeem a Code\r"
    "\r            X) ... Exit\r\r                Enter Option: \x1b[1;37m";
const std::string kHarrowbyFormat = "\r              CODE FORMAT: ***-**-***\r\r";
const std::string kPrompt = "\x1b[1;37mEnter your code or 'quit': \x1b[1;34m";
const std::string kWhite = "\x1b[1;37m";
const std::string kEntries = "Select call entry:\r1. Gold tier\r2. Platinum tier\rPick ('q' to quit): ";

// The bytes the door sent for option R: from after the menu's prompt to the next banner.
std::string redemption_screen(const std::string& transcript, size_t nth = 0) {
    const std::string prompt = "Enter Option: \x1b[1;37m";
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i) {
        at = transcript.find(prompt, at);
        if (at == std::string::npos) return "(no menu)";
        at += prompt.size();
    }
    const size_t end = transcript.find("\r\r\r         Paywick", at);
    return transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The activity log's texts, one a line, without the time and the node.
std::string log_texts(const std::string& log) {
    std::string texts;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        const size_t text = line.find(": ");
        texts += (text == std::string::npos ? line : line.substr(text + 2)) + "\n";
        at = end + 1;
    }
    return texts;
}

std::string totals_bytes(int day_of_year, int month, int today, int yesterday, int this_month,
                         uint32_t grand_total) {
    std::string b(14, '\0');
    auto put16 = [&](size_t at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put16(0, day_of_year);
    put16(2, month);
    put16(4, today);
    put16(6, yesterday);
    put16(8, this_month);
    for (int i = 0; i < 4; ++i) b[10 + i] = static_cast<char>((grand_total >> (8 * i)) & 0xFF);
    return b;
}

class Redemption : public ::testing::Test {
protected:
    void SetUp() override {
        s.write("tollex.cfg", one_entry_config());  // Gold tier: level 40, 30 days, 500 credits
        s.write("tollex.dat", kCodes);
        s.write("users.dat", user_record("Jo Caller", 100, 10));
    }
    Result redeem(const std::vector<std::string>& script, std::vector<std::string> options = {},
                  const std::vector<std::string>& door_args = {}) {
        options.insert(options.end(), {"--caller", "Jo Caller", "--clock", kClock});
        return s.run(script, options, door_args.empty() ? "" : paywick_path(), door_args);
    }
    std::string credits() {
        const std::string record = s.stored_record("Jo Caller");
        const size_t at = record.find("credits=");
        return record.substr(at + 8, record.find('\n', at) - at - 8);
    }
    // Nothing of a refused or failed redemption reaches the account or the files.
    void expect_untouched(const char* what) {
        EXPECT_EQ(credits(), "100") << what;
        EXPECT_FALSE(s.exists("tollex.tot")) << what;
        EXPECT_EQ(log_texts(s.activity_log()).find("Entered correct"), std::string::npos) << what;
    }
    Session s;
};

TEST_F(Redemption, HarrowbyHappyPath) {
    const Result r = redeem({"R", "abc-12-345", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript, "\x1b[2J\r" + banner("Harrowby") + kMenu + kHarrowbyFormat + kPrompt + kWhite +
                                "Updated your account:\r  Gold tier\rYou are now level 40\r" +
                                banner("Harrowby") + kMenu + "Thank you for using the Paywick.\r");
    EXPECT_EQ(s.read("tollex.dup"), "abc-12-345\r\n");
    EXPECT_EQ(s.read("tollex.log"), "03/05/126: abc-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n");
    EXPECT_EQ(s.read("tollex.tot"), totals_bytes(63, 3, 1, 0, 1, 1));
    EXPECT_EQ(log_texts(s.activity_log()),
              "Cannot open tollex.dup - may be 1st time\nEntered correct tollex code\n");
    EXPECT_EQ(credits(), "600");
    EXPECT_NE(s.stored_record("Jo Caller").find("level=40\n"), std::string::npos);
}

TEST_F(Redemption, VornHappyPath) {
    s.write("tollex.dat", kVornCodes);
    s.write("tollex.dup", "VRN4711\r\n");
    const Result r = redeem({"R", "vrn0815", "X"}, {}, {"/vorn"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript, "\x1b[2J\r" + banner("VORN") + kMenu +
                                "\r              CODE FORMAT: *******\r\r" + kPrompt + kWhite +
                                "Updated your account:\r  Gold tier\rYou are now level 40\r" +
                                banner("VORN") + kMenu + "Thank you for using the Paywick.\r");
    EXPECT_EQ(s.read("tollex.dup"), "VRN4711\r\nvrn0815\r\n");
    EXPECT_EQ(s.read("tollex.log"), "03/05/126: vrn0815: Jo Caller: 40 lvl 'Gold tier'\r\n");
    EXPECT_EQ(s.read("tollex.tot"), totals_bytes(63, 3, 1, 0, 1, 1));
    EXPECT_EQ(log_texts(s.activity_log()), "Entered correct tollex code\n");
    EXPECT_EQ(credits(), "600");
}

TEST_F(Redemption, WrongLengthAsksAgain) {
    // One entry: the code-format line and the prompt at once. A line of 45 characters is cut to
    // 40 and then refused. A VORN code is no Harrowby code.
    const std::string long_line(45, 'A');
    Result r = redeem({"R", "ABC", long_line, "VRN4711", "ABC-12-345", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string again = kWhite + "Invalid code '";
    EXPECT_EQ(redemption_screen(r.transcript),
              kHarrowbyFormat + kPrompt + again + "ABC'. Try again.\r" + kHarrowbyFormat + kPrompt +
                  again + std::string(40, 'A') + "'. Try again.\r" + kHarrowbyFormat + kPrompt + again +
                  "VRN4711'. Try again.\r" + kHarrowbyFormat + kPrompt + kWhite +
                  "Updated your account:\r  Gold tier\rYou are now level 40\r");

    // Two entries: the pick again; q there goes back to the menu.
    s.write("tollex.cfg", two_entry_config());
    r = redeem({"R", "2", "ABC-12", "q", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(redemption_screen(r.transcript),
              kEntries + "Picked: Platinum tier\r" + kHarrowbyFormat + kPrompt + again +
                  "ABC-12'. Try again.\r" + kEntries);
    EXPECT_EQ(s.read("tollex.dup"), "ABC-12-345\r\n");
}

TEST_F(Redemption, QuitInAnyCaseEndsTheDoor) {
    for (const char* quit : {"quit", "QUIT", "qUiT"}) {
        const Result r = redeem({"R", quit, "X"});
        EXPECT_EQ(r.exit_code, 0) << quit;
        EXPECT_EQ(redemption_screen(r.transcript), kHarrowbyFormat + kPrompt + kWhite) << quit;
        EXPECT_FALSE(s.exists("tollex.dup")) << quit;
        expect_untouched(quit);
    }
}

TEST_F(Redemption, UsedCodesRefuseInEitherCase) {
    // The list holds upper case; the first redemption is typed in lower case and recorded so;
    // the same code in upper case is then used. A used-codes line may hold more after the code.
    s.write("tollex.dup", "DEF-67-890 on the phone\r\n");
    const Result r = redeem({"R", "abc-12-345", "R", "ABC-12-345", "R", "def-67-890", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string used = kHarrowbyFormat + kPrompt + kWhite + "Someone already entered that code.\r";
    EXPECT_EQ(redemption_screen(r.transcript, 1), used);
    EXPECT_EQ(redemption_screen(r.transcript, 2), used);
    EXPECT_EQ(s.read("tollex.dup"), "DEF-67-890 on the phone\r\nabc-12-345\r\n");
    EXPECT_EQ(log_texts(s.activity_log()), "Entered correct tollex code\n");
    EXPECT_EQ(credits(), "600");
}

TEST_F(Redemption, CodeListsThatRefuse) {
    struct Case {
        const char* what;
        std::string list;
        const char* code;
    };
    const Case cases[] = {
        {"count 0", "0\r\nABC-12-345\r\n", "ABC-12-345"},
        {"count negative", "-2\r\nABC-12-345\r\n", "ABC-12-345"},
        {"count not a number", "codes\r\nABC-12-345\r\n", "ABC-12-345"},
        {"count 2, third of four", "2" + kCodes.substr(1), "GHI-24-680"},
        {"a blank before the code", "1\r\n ABC-12-345\r\n", "ABC-12-345"},
        {"empty list", "", "ABC-12-345"},
        {"not listed", kCodes, "ZZZ-99-999"},
    };
    for (const Case& c : cases) {
        s.write("tollex.dat", c.list);
        const Result r = redeem({"R", c.code, "X"});
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(redemption_screen(r.transcript), kHarrowbyFormat + kPrompt + kWhite + "INVALID Code: '" +
                                                       c.code + "' -  is invalid\r")
            << c.what;
        EXPECT_EQ(log_texts(s.activity_log()),
                  "Cannot open tollex.dup - may be 1st time\nEntered invalid tollex code\n")
            << c.what;
        EXPECT_FALSE(s.exists("tollex.dup")) << c.what;
        EXPECT_FALSE(s.exists("tollex.log")) << c.what;
        expect_untouched(c.what);
        std::remove(s.path("activity.log").c_str());
    }
    // With a count of 2, the second of four is in.
    s.write("tollex.dat", "2" + kCodes.substr(1));
    EXPECT_EQ(redeem({"R", "DEF-67-890", "X"}).exit_code, 0);
    EXPECT_EQ(s.read("tollex.dup"), "DEF-67-890\r\n");
}

TEST_F(Redemption, MissingCodeListEndsTheDoorAfterTheUsedCodesTest) {
    std::remove(s.path("tollex.dat").c_str());
    Result r = redeem({"R", "ABC-12-345", "X"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(redemption_screen(r.transcript), kHarrowbyFormat + kPrompt + kWhite + "Cannot open 'tollex.dat'\r");
    EXPECT_EQ(log_texts(s.activity_log()), "Cannot open tollex.dup - may be 1st time\n");
    EXPECT_FALSE(s.exists("tollex.dup"));
    EXPECT_FALSE(s.exists("tollex.log"));
    expect_untouched("missing list");

    // A used code is refused before the list is looked for.
    s.write("tollex.dup", "ABC-12-345\r\n");
    r = redeem({"R", "ABC-12-345", "X"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(redemption_screen(r.transcript),
              kHarrowbyFormat + kPrompt + kWhite + "Someone already entered that code.\r");
}

// A file that cannot be had ends the door with 1 before anything changes: the account, the
// used-codes file and the log stay as they were. (A directory in the file's place cannot be
// opened as a file, by root either.)
TEST_F(Redemption, DoorFilesThatCannotBeOpenedChangeNothing) {
    struct Case {
        const char* directory;
        const char* message;
    };
    const Case cases[] = {
        {"tollex.dup", "Could not update tollex.dup\r"},
        {"tollex.log", "Could not update tollex.log\r"},
    };
    for (const Case& c : cases) {
        Session node({{"tollex.cfg", one_entry_config()}, {"tollex.dat", kCodes},
                      {"users.dat", user_record("Jo Caller", 100, 10)}});
        if (std::string(c.directory) == "tollex.log") node.write("tollex.dup", "DEF-67-890\r\n");
        ASSERT_EQ(mkdir(node.path(c.directory).c_str(), 0755), 0);
        const Result r = node.run({"R", "ABC-12-345", "X"}, {"--caller", "Jo Caller", "--clock", kClock});
        EXPECT_EQ(r.exit_code, 1) << c.directory;
        EXPECT_EQ(redemption_screen(r.transcript), kHarrowbyFormat + kPrompt + kWhite + c.message)
            << c.directory;
        EXPECT_NE(node.stored_record("Jo Caller").find("credits=100\n"), std::string::npos) << c.directory;
        if (std::string(c.directory) == "tollex.log") {
            EXPECT_EQ(node.read("tollex.dup"), "DEF-67-890\r\n");
        }
        EXPECT_FALSE(node.exists("tollex.tot")) << c.directory;
        EXPECT_EQ(log_texts(node.activity_log()).find("Entered"), std::string::npos) << c.directory;
    }
}

TEST_F(Redemption, LevelMinusOneKeepsTheCallersLevel) {
    s.write("tollex.cfg", "Test BBS\nNobody\n1\n" + entry_lines("Credits only", -1, 0, 250));
    const Result r = redeem({"R", "GHI-24-680", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(redemption_screen(r.transcript),
              kHarrowbyFormat + kPrompt + kWhite + "Updated your account:\r  Credits only\r");
    EXPECT_EQ(s.read("tollex.log"), "03/05/126: GHI-24-680: Jo Caller: 10 lvl 'Credits only'\r\n");
    EXPECT_EQ(credits(), "350");
}

// The log's date and the totals' day are the door's start, however late the caller redeems.
TEST_F(Redemption, AfterMidnightCountsTheStartDate) {
    const Result r = s.run({"R", "@clock +120", "JKL-13-579", "X"},
                           {"--caller", "Jo Caller", "--clock", "2026-12-31T23:59:30"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(s.read("tollex.log"), "12/31/126: JKL-13-579: Jo Caller: 40 lvl 'Gold tier'\r\n");
    EXPECT_EQ(s.read("tollex.tot"), totals_bytes(364, 12, 1, 0, 1, 1));
    EXPECT_NE(s.activity_log().find("2027-01-01"), std::string::npos);  // it was a new day
}

// Eight callers on eight nodes of one host, each at the code prompt at the same moment. The
// used-codes test with its append, and the totals' read with their write, are each one stretch
// under the kernel lock: no code is credited twice, no count and no line is lost, and only the
// first node to test finds no tollex.dup.
class Contention : public ::testing::Test {
protected:
    static constexpr int kNodes = 8;
    static std::string caller(int node) { return "Caller " + std::to_string(node); }

    void SetUp() override {
        std::string users;
        for (int node = 1; node <= kNodes; ++node) users += user_record(caller(node), 100, 10);
        s.write("users.dat", users);
        s.write("tollex.cfg", one_entry_config());  // Gold tier: level 40, 30 days, 500 credits
        std::string list = std::to_string(kNodes) + "\r\n";
        for (int node = 1; node <= kNodes; ++node) list += code(node) + "\r\n";
        s.write("tollex.dat", list);
    }
    static std::string code(int node) { return "ABC-12-34" + std::to_string(node); }

    // Node N's caller types codes[N - 1] at once with all the others.
    Result redeem_at_once(const std::vector<std::string>& codes) {
        std::vector<NodeCaller> callers;
        for (int node = 1; node <= kNodes; ++node) {
            callers.push_back({node, caller(node), {"R", codes[node - 1], "X"}});
        }
        return s.run_nodes(callers, {"--clock", kClock});
    }
    std::string credits(int node) {
        const std::string record = s.stored_record(caller(node));
        const size_t at = record.find("credits=");
        return at == std::string::npos ? "(no record)"
                                       : record.substr(at + 8, record.find('\n', at) - at - 8);
    }
    // A file's lines (each with its CR LF) in byte order: nodes append in no set order.
    std::vector<std::string> sorted_lines(const std::string& name) {
        const std::string bytes = s.read(name);
        std::vector<std::string> lines;
        for (size_t at = 0; at < bytes.size();) {
            size_t end = bytes.find('\n', at);
            end = end == std::string::npos ? bytes.size() : end + 1;
            lines.push_back(bytes.substr(at, end - at));
            at = end;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::string log_line(int node, const std::string& typed) {
        return "03/05/126: " + typed + ": " + caller(node) + ": 40 lvl 'Gold tier'\r\n";
    }
    Session s;
};

const std::string kCredited = kHarrowbyFormat + kPrompt + kWhite +
                              "Updated your account:\r  Gold tier\rYou are now level 40\r";
const std::string kRefused = kHarrowbyFormat + kPrompt + kWhite + "Someone already entered that code.\r";

TEST_F(Contention, EightNodesRedeemEightCodesAndAllAreCounted) {
    std::vector<std::string> codes;
    std::vector<std::string> dup_lines;
    std::vector<std::string> log_lines;
    for (int node = 1; node <= kNodes; ++node) {
        codes.push_back(code(node));
        dup_lines.push_back(code(node) + "\r\n");
        log_lines.push_back(log_line(node, code(node)));
    }
    const Result r = redeem_at_once(codes);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int node = 1; node <= kNodes; ++node) {
        EXPECT_EQ(redemption_screen(s.transcript(node)), kCredited) << "node " << node;
        EXPECT_EQ(credits(node), "600") << "node " << node;
    }
    std::sort(dup_lines.begin(), dup_lines.end());
    std::sort(log_lines.begin(), log_lines.end());
    EXPECT_EQ(sorted_lines("tollex.dup"), dup_lines);
    EXPECT_EQ(sorted_lines("tollex.log"), log_lines);
    EXPECT_EQ(s.read("tollex.tot"), totals_bytes(63, 3, 8, 0, 8, 8));
    const std::string log = s.activity_log();
    EXPECT_EQ(count(log, ": Entered correct tollex code\n"), 8u) << log;
    EXPECT_EQ(count(log, ": Cannot open tollex.dup - may be 1st time\n"), 1u) << log;
}

TEST_F(Contention, EightNodesRedeemOneCodeAndOnlyOneIsCredited) {
    // Half of them type it in lower case: the used-codes test ignores case either way.
    std::vector<std::string> codes;
    for (int node = 1; node <= kNodes; ++node) codes.push_back(node % 2 == 0 ? "abc-12-341" : "ABC-12-341");
    const Result r = redeem_at_once(codes);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int winner = 0;
    for (int node = 1; node <= kNodes; ++node) {
        const std::string screen = redemption_screen(s.transcript(node));
        if (screen == kCredited) {
            EXPECT_EQ(winner, 0) << "nodes " << winner << " and " << node << " were both credited";
            winner = node;
            EXPECT_EQ(credits(node), "600") << "node " << node;
        } else {
            EXPECT_EQ(screen, kRefused) << "node " << node;
            EXPECT_EQ(credits(node), "100") << "node " << node;
        }
    }
    ASSERT_NE(winner, 0) << "no node was credited";
    const std::string typed = codes[winner - 1];
    EXPECT_EQ(s.read("tollex.dup"), typed + "\r\n");
    EXPECT_EQ(s.read("tollex.log"), log_line(winner, typed));
    EXPECT_EQ(s.read("tollex.tot"), totals_bytes(63, 3, 1, 0, 1, 1));
    const std::string log = s.activity_log();
    EXPECT_EQ(count(log, ": Entered correct tollex code\n"), 1u) << log;
    EXPECT_EQ(count(log, ": Cannot open tollex.dup - may be 1st time\n"), 1u) << log;
}

// The codes README names for the demo node: a caller the user file does not know yet redeems
// each once, by either entry.
TEST(DemoNode, ANewCallerRedeemsTheListedCodes) {
    const std::string demo = std::string(GOLDEN_DIR) + "/../../../demo/";
    auto file = [&](const std::string& name) {
        std::ifstream in(demo + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Session s({{"tollex.cfg", file("tollex.cfg")}, {"tollex.dat", file("tollex.dat")}});
    const Result r = s.run({"R", "1", "abc-12-345", "R", "2", "DEF-67-890", "R", "1", "GHI-24-680",
                            "R", "2", "JKL-13-579", "R", "1", "MNO-11-223", "X"},
                           {"--caller", "New Caller"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.transcript, "Updated your account:\r"), 5u);
    EXPECT_EQ(s.read("tollex.dup"), "abc-12-345\r\nDEF-67-890\r\nGHI-24-680\r\nJKL-13-579\r\nMNO-11-223\r\n");
}

}  // namespace
}  // namespace session
