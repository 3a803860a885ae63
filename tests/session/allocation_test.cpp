// The door allocates nothing at run time: every buffer is a fixed field of a static record.
// paywick_alloc_trap is the door with an allocation counter linked in (tests/allocation): whole
// sessions under it show what the door allocated, in the plain and in the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "run_process.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

const std::string kReport = "door-allocations.txt";

// A node and a caller that reach every menu path that exists: the information pages, each
// search, totals, a redemption attempt, and lines of each kind the menu does not take.
void make_whole_session_node(const Session& s) {
    s.write("tollex.cfg", two_entry_config("Sysop"));
    s.write("tollex.txt", "About $system\r\n" + std::string(300, 't') + "\r\nlast");
    s.write("tollex.dat", "1\r\nABC-12-345\r\n");
    s.write("tollex.log", "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n"
                          "12/22/126: DEF-67-890: Jo Caller: 60 lvl 'Platinum tier'\r\n");
}

const std::vector<std::string> kWholeSession = {
    "I", "2", "", "i", "q", "h", "s", "1", "abc-12-345", "", "2", "01/01/93",
    "12/31/26", "", "3", "jo caller", "", "x",
    // a code of the wrong length, one redeemed, one used, one not listed; the totals
    "r", "1", "zzzzzzz", "2", "ABC-12-345", "r", "1", "abc-12-345", "r", "2", "ZZZ-99-999", "h", "", "X"};

// The searches, the information pages, the redemptions and the totals really ran.
void expect_whole_session_ran(const Result& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.transcript, "Entry "), 5u);
    EXPECT_EQ(count(r.transcript, "[ENTER] to continue"), 1u);
    EXPECT_EQ(count(r.transcript, "Grand Total"), 1u);
}

TEST(DoorMemory, AWholeSessionAllocatesNothing) {
    Session s;
    make_whole_session_node(s);
    const Result r = s.run(kWholeSession, {}, test_door("paywick_alloc_trap"));
    expect_whole_session_ran(r);
    EXPECT_EQ(s.read(kReport), "allocations 0 bytes 0\n");
}

TEST(DoorMemory, TheEarlyEndingsAllocateNothingEither) {
    // Without a host, and with an argument too long for a configuration path: both end before
    // the menu with a line on standard output.
    for (const std::string& argument : {std::string("tollex.cfg"), std::string(300, 'p')}) {
        Session s;
        const ProcessResult r = run_process(test_door("paywick_alloc_trap"), {argument}, "", 60, s.dir());
        EXPECT_NE(r.out.find(argument.size() > 255 ? "at most 255 characters" : "not running"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(s.read(kReport), "allocations 0 bytes 0\n") << argument.size();
    }
}

// The trap is only as good as what it sees: a program that allocates is counted.
TEST(DoorMemory, TheTrapCountsAllocations) {
    Session s;
    const ProcessResult r = run_process(test_door("allocating_probe"), {"5"}, "", 60, s.dir());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string report = s.read(kReport);
    ASSERT_EQ(report.rfind("allocations ", 0), 0u) << report;
    EXPECT_GE(std::stoul(report.substr(12)), 6u) << report;
}

// What no session reaches: the door's own code calls no allocator at all. Its libraries are read
// rather than the executable, whose imports depend on how a sanitizer's runtime is linked.
TEST(DoorMemory, TheDoorsCodeCallsNoAllocator) {
    std::set<std::string> called;
    std::istringstream paths(DOOR_CODE);
    std::string path;
    while (std::getline(paths, path, '|')) {
        const ProcessResult r = run_process("/usr/bin/nm", {"--undefined-only", "--format=posix", path});
        ASSERT_EQ(r.exit_code, 0) << path << r.err;
        // "name U" lines, and "archive[member]:" lines between the members.
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line.back() == ':') continue;
            called.insert(line.substr(0, line.find(' ')));
        }
    }
    ASSERT_TRUE(called.count("write")) << "nm's output was not read";
    for (const char* allocator : {"malloc", "calloc", "realloc", "free", "strdup", "strndup", "aligned_alloc",
                                  "posix_memalign", "_Znwm", "_Znam", "fopen", "getline", "qsort"}) {
        EXPECT_EQ(called.count(allocator), 0u) << "the door calls " << allocator;
    }
}

TEST(DoorMemory, AWholeSessionHasNoMemoryErrorsUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build checks memory itself; valgrind cannot run its door";
#elif defined(__clang__)
    GTEST_SKIP() << "valgrind cannot read the debug information of a door built with clang";
#endif
    const std::string valgrind = "/usr/bin/valgrind";
    if (!std::filesystem::exists(valgrind)) GTEST_SKIP() << "valgrind is not installed";
    Session s;
    make_whole_session_node(s);
    const Result r = s.run(kWholeSession, {"--connect-timeout", "60"}, valgrind,
                           {"--log-file=" + s.path("valgrind.txt"), paywick_path()});
    expect_whole_session_ran(r);
    const std::string report = s.read("valgrind.txt");
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
}

}  // namespace
}  // namespace session
