// DOS file names as the door uses them under marrick-sim: a configuration written on the DOS
// host, with its names in capitals and drive letters, works unchanged on a Linux node.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fixtures.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

// The node directory is one level below the root of C:, so relative, rooted and drive-letter names
// all have somewhere to go, and the files on disk differ in case from the names that ask for them.
TEST(DosNames, ConfigurationFromTheDosHostFindsItsFiles) {
    Session s;
    mkdir(s.path("node1").c_str(), 0755);
    mkdir(s.path("Shared").c_str(), 0755);
    // Entry 1 names its code list without a path, so it is looked for in node1; entry 2 gives a
    // full DOS path, which leads out of node1 to Shared/Codes.Dat.
    s.write("node1/TOLLEX.CFG", "DOS BBS\nNobody\n2\n" + entry_lines("Gold", 40, 30, 500, "tollex.dat") +
                                         entry_lines("Silver", 20, 10, 100, "C:\\SHARED\\CODES.DAT"));
    s.write("node1/Tollex.Dat", "AAA-11-AAA\n");
    s.write("Shared/Codes.Dat", "BBB-22-BBB\n");
    // With C: mapped to the session directory, the door starts in C:\node1: "..\shared" climbs
    // once to the root and down again, while "..\..\x" would need to climb twice.
    const Result r = s.run({}, {"--dir", s.path("node1"), "--drive", "C=" + s.dir()}, test_door("file_probe"),
                           {"..\\shared\\codes.dat", "D:\\X", "..\\..\\x", "\\shared\\CODES.dat"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("system: DOS BBS\r"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("entry 1: tollex.dat: AAA-11-AAA\r"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("entry 2: C:\\SHARED\\CODES.DAT: BBB-22-BBB\r"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("file: ..\\shared\\codes.dat: BBB-22-BBB\r"), std::string::npos) << r.transcript;
    // No drive D:, and nothing above C:'s root.
    EXPECT_NE(r.transcript.find("file: D:\\X: cannot be opened\r"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("file: ..\\..\\x: cannot be opened\r"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("file: \\shared\\CODES.dat: BBB-22-BBB\r"), std::string::npos) << r.transcript;
}

// Without --drive, C:\CODES.DAT must lead to the node directory itself, so a single ".." is
// already above the root.
TEST(DosNames, TheNodeDirectoryIsTheRootOfItsDriveByDefault) {
    Session s;
    s.write("TOLLEX.CFG", "DOS BBS\nNobody\n1\n" + entry_lines("Gold", 40, 30, 500, "C:\\CODES.DAT"));
    s.write("Codes.Dat", "CCC-33-CCC\n");
    const Result r = s.run({}, {}, test_door("file_probe"), {"..\\x", "+New.Log", "+NEW.LOG", "+Sub\\x"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("entry 1: C:\\CODES.DAT: CCC-33-CCC\r"), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find("file: ..\\x: cannot be opened\r"), std::string::npos) << r.transcript;
    // A new file keeps the case it was given; the next open of it in other letters finds it.
    EXPECT_NE(r.transcript.find("NEW.LOG: made\r"), std::string::npos) << r.transcript;
    // Two lines in one file show that the second open appended to New.Log instead of making or
    // emptying a file.
    EXPECT_EQ(s.read("New.Log"), "made\r\nmade\r\n");
    EXPECT_FALSE(s.exists("NEW.LOG"));
    // There is no directory Sub, and making a file does not make the directory it would stand in.
    EXPECT_NE(r.transcript.find("Sub\\x: cannot be made\r"), std::string::npos) << r.transcript;
}

TEST(DosNames, FindingNamesInAnyCaseAllocatesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind cannot run a door built with the address sanitizer";
#endif
    Session s;
    s.write("TOLLEX.CFG", "DOS BBS\nNobody\n1\n" + entry_lines("Gold", 40, 30, 500, "C:\\CODES.DAT"));
    s.write("Codes.Dat", "CCC-33-CCC\n");
    // Valgrind is run as the door, with the probe as its argument; its report goes to a file of
    // its own, apart from the transcript.
    const Result r = s.run({}, {"--connect-timeout", "60", "--drive", "C=" + s.dir()}, "/usr/bin/valgrind",
                           {"--log-file=" + s.path("valgrind.txt"), test_door("file_probe"), "+new.log"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("entry 1: C:\\CODES.DAT: CCC-33-CCC\r"), std::string::npos) << r.transcript;
    const std::string report = s.read("valgrind.txt");
    // The count covers the probe's whole run: reading the configuration, finding the code list and
    // making new.log.
    EXPECT_NE(report.find("total heap usage: 0 allocs"), std::string::npos) << report;
}

TEST(DosNames, DriveOptionsThatCannotBeMet) {
    Session s;
    // In turn: no '=' or directory, a drive that is not a letter, one letter given twice in
    // different case, and a directory that does not exist.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--drive", "C"}, {"--drive", "1=/tmp"}, {"--drive", "C=/tmp", "--drive", "c=/"},
             {"--input", "-", "--drive", "D=" + s.path("missing")}}) {
        const Result r = s.run_raw(args);
        EXPECT_EQ(r.exit_code, 64) << args.back();
        // The message must name the option, so that a usage error about something else does not
        // pass.
        EXPECT_NE(r.err.find("--drive"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace session
