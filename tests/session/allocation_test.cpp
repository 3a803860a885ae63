// The door allocates nothing at run time: every buffer is a fixed field of a static record. A
// whole session under valgrind, with every menu path that exists, shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.h"
#include "run_process.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

TEST(DoorMemory, AWholeSessionAllocatesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind cannot run a door built with the address sanitizer";
#endif
    const std::string valgrind = "/usr/bin/valgrind";
    ASSERT_TRUE(std::filesystem::exists(valgrind)) << "scripts/install-deps installs valgrind";
    Session s;
    s.write("tollex.cfg", two_entry_config("Sysop"));
    s.write("tollex.txt", "About $system\r\n" + std::string(300, 't') + "\r\nlast");
    s.write("tollex.log", "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n"
                          "12/22/126: DEF-67-890: Jo Caller: 60 lvl 'Platinum tier'\r\n");
    const Result r = s.run({"I", "2", "", "i", "q", "h", "s", "1", "abc-12-345", "", "2", "01/01/93",
                            "12/31/26", "", "3", "jo caller", "", "x", "r", "zzzzzzz", "X"},
                           {"--connect-timeout", "60"}, valgrind,
                           {"--log-file=" + s.path("valgrind.txt"), paywick_path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The searches and the information pages really ran.
    EXPECT_EQ(count(r.transcript, "Entry "), 5u);
    EXPECT_EQ(count(r.transcript, "[ENTER] to continue"), 1u);
    const std::string report = s.read("valgrind.txt");
    EXPECT_NE(report.find("total heap usage: 0 allocs, 0 frees, 0 bytes allocated"), std::string::npos)
        << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
}

TEST(DoorMemory, TheEarlyEndingsAllocateNothingEither) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind cannot run a door built with the address sanitizer";
#endif
    Session s;
    // Without a host, and with an argument too long for a configuration path: both end before
    // the menu with a line on standard output.
    for (const std::string& argument : {std::string("tollex.cfg"), std::string(300, 'p')}) {
        const testsupport::ProcessResult r = testsupport::run_process(
            "/usr/bin/valgrind", {"--log-file=" + s.path("valgrind.txt"), paywick_path(), argument});
        EXPECT_NE(r.out.find(argument.size() > 255 ? "at most 255 characters" : "not running"),
                  std::string::npos)
            << r.out;
        const std::string report = s.read("valgrind.txt");
        EXPECT_NE(report.find("total heap usage: 0 allocs"), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace session
