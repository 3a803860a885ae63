// One session run again and again, with a fault at each of its steps in turn: carrier gone
// before each output, then terminate at each wait, then a full queue at each send. Whatever the
// step, the door ends as it must (1 for carrier, 0 for terminate; a full queue changes nothing),
// the caller has seen just a beginning of the fault-free session, and the files the door keeps
// are never left half done.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "golden.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

struct Walk {
    std::function<void(Session&)> set_up;
    std::vector<std::string> script;
    std::vector<std::string> options;
    // Called after every run, faulty or not, with what the fault was.
    std::function<void(const Session&, const std::string&)> check = [](const Session&, const std::string&) {};
};

bool is_beginning_of(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// The faults a walk puts at each step in turn: marrick-sim's option, given the step's number.
enum class Fault { CarrierGone, Terminate, QueueFull };
struct FaultKind {
    Fault fault;
    const char* option;
    const char* what;
};
const FaultKind kFaults[] = {
    {Fault::CarrierGone, "--carrier-drop-at", "carrier gone before output "},
    {Fault::Terminate, "--terminate-at-receive", "terminate at receive "},
    {Fault::QueueFull, "--queue-full-at", "queue full at send "},
};

// Runs `walk` without a fault, then with each fault in turn until the fault lies beyond the end
// of the session; returns how many runs carrier gone and terminate took. The walk's yields are
// answered at once (no idle tick): no step waits for the door to sit idle, and the tick at
// each of hundreds of runs would be most of the walk's time.
std::pair<int, int> walk_faults(const Walk& walk) {
    std::vector<std::string> walk_options = walk.options;
    walk_options.insert(walk_options.end(), {"--idle-wait-us", "0"});
    Session plain;
    walk.set_up(plain);
    const Result whole = plain.run(walk.script, walk_options);
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    walk.check(plain, "no fault");

    int outputs = 0;
    int waits = 0;
    for (const FaultKind& kind : kFaults) {
        std::string before;
        bool past_the_end = false;
        // A full queue at any send changes nothing the caller or the files can tell: the door
        // pauses and sends again. Every output is a send, and a session has only a few sends
        // besides (the version request, log lines, record requests).
        const int last = kind.fault == Fault::QueueFull ? outputs + 10 : 999;
        for (int n = 1; n <= last && !past_the_end; ++n) {
            const std::string what = kind.what + std::to_string(n);
            Session s;
            walk.set_up(s);
            std::vector<std::string> options = walk_options;
            options.insert(options.end(), {kind.option, std::to_string(n)});
            const Result r = s.run(walk.script, options);
            walk.check(s, what);
            const bool whole_session = r.transcript == whole.transcript;
            switch (kind.fault) {
                case Fault::CarrierGone:
                    if (whole_session) {
                        EXPECT_EQ(r.exit_code, 0) << what << r.err;
                        past_the_end = true;
                        break;
                    }
                    ++outputs;
                    EXPECT_EQ(r.exit_code, 1) << what << r.err;
                    EXPECT_TRUE(is_beginning_of(r.transcript, whole.transcript))
                        << what << "\n" << encode_readable(r.transcript);
                    if (n > 1) {
                        EXPECT_GT(r.transcript.size(), before.size()) << what << ": one output more than the run before";
                    }
                    before = r.transcript;
                    break;
                case Fault::Terminate:
                    EXPECT_EQ(r.exit_code, 0) << what << r.err;
                    if (whole_session) {
                        past_the_end = true;
                        break;
                    }
                    ++waits;
                    EXPECT_TRUE(is_beginning_of(r.transcript, whole.transcript))
                        << what << "\n" << encode_readable(r.transcript);
                    break;
                case Fault::QueueFull:
                    EXPECT_EQ(r.exit_code, 0) << what << r.err;
                    EXPECT_EQ(r.transcript, whole.transcript) << what;
                    break;
            }
        }
    }
    return {outputs, waits};
}

// Every line of a file the door writes ends in CR LF: nothing is left half written.
void expect_whole_lines(const Session& s, const std::string& name, const std::string& what) {
    const std::string bytes = s.read(name);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << name << ": a bare LF, " << what;
        } else if (bytes[i] == '\r') {
            EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << name << ": a bare CR, " << what;
        }
    }
    if (!bytes.empty()) {
        EXPECT_EQ(bytes.back(), '\n') << name << ": its last line is not ended, " << what;
    }
}

size_t lines_in(const std::string& bytes) {
    size_t n = 0;
    for (const char c : bytes) n += c == '\n' ? 1 : 0;
    return n;
}

uint32_t grand_total(const std::string& totals) {
    uint32_t total = 0;
    for (size_t i = 0; i < 4 && 10 + i < totals.size(); ++i) {
        total |= static_cast<uint32_t>(static_cast<uint8_t>(totals[10 + i])) << (8 * i);
    }
    return total;
}

// A redemption that a fault ends anywhere: the code is used exactly when the account was
// credited (the host saves the live record at logoff) and exactly when the log holds it, the
// totals count exactly the redemptions that the log holds, and every line of the door's files is
// whole.
void check_redemption(const Session& s, const std::string& what) {
    const std::string record = s.stored_record("Jo Caller");
    const bool credited = record.find("credits=600\n") != std::string::npos;
    EXPECT_TRUE(credited || record.find("credits=100\n") != std::string::npos) << what << "\n" << record;
    const std::string used = s.read("tollex.dup");
    EXPECT_EQ(used.find("ABC-12-345") != std::string::npos, credited) << what << "\nused: " << used << record;
    const std::string log = s.read("tollex.log");
    EXPECT_EQ(log.find("ABC-12-345") != std::string::npos, credited) << what << ": a credit the log lacks\n" << log;
    EXPECT_EQ(grand_total(s.read("tollex.tot")), lines_in(log)) << what << ": a count the log does not match";
    EXPECT_LE(lines_in(log), lines_in(used)) << what << ": a log line for a code not recorded as used";
    for (const char* name : {"tollex.dup", "tollex.log"}) expect_whole_lines(s, name, what);
}

// The new host and the old one store the account differently: a walk for each, side by side.
class FaultWalkOnHost : public testing::TestWithParam<const char*> {};

TEST_P(FaultWalkOnHost, ARedemptionIsWholeOrNotAtAllAtEveryStep) {
    const std::string version = GetParam();
    Walk walk;
    walk.set_up = [](Session& s) {
        s.write("tollex.cfg", two_entry_config());
        s.write("tollex.dat", "2\r\nDEF-67-890\r\nABC-12-345\r\n");
        s.write("tollex.dup", "DEF-67-890\r\n");
        s.write("users.dat", user_record("Jo Caller", 100, 10));
    };
    walk.script = {"R", "1", "ABC-12-345", "X"};
    walk.options = {"--caller", "Jo Caller", "--host-version", version};
    walk.check = check_redemption;
    const auto [outputs, waits] = walk_faults(walk);
    EXPECT_GT(outputs, 20);
    EXPECT_GE(waits, 5);
}

INSTANTIATE_TEST_SUITE_P(HostVersions, FaultWalkOnHost, testing::Values("7.05", "6.60"),
                         [](const testing::TestParamInfo<const char*>& version) {
                             std::string name = std::string("host_") + version.param;
                             for (char& c : name) c = c == '.' ? '_' : c;
                             return name;
                         });

TEST(FaultWalk, InformationPagesEndCleanlyAtEveryStep) {
    Walk walk;
    walk.set_up = [](Session& s) {
        s.write("tollex.cfg", two_entry_config());
        s.write("tollex.txt", "one $system\r\ntwo\r\nthree\r\n");
        s.write("users.dat", user_record("Jo Caller", 100, 10, 6));
    };
    walk.script = {"I", "2", "", "", "X"};
    walk.options = {"--caller", "Jo Caller"};
    const auto [outputs, waits] = walk_faults(walk);
    // Start, menu, selection, two pages and their prompts, the menu again and the farewell.
    EXPECT_GT(outputs, 25);
    // The go-ahead, the version, the menu, the pick, two page prompts, the menu.
    EXPECT_GE(waits, 7);
}

}  // namespace
}  // namespace session
