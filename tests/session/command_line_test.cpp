// marrick-sim's command line as a sysop meets it: a bad value is one line that says what to do,
// and every failure of marrick-sim's own work is an exit status other than 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run_process.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each case must exit with 64 and print a single line: the program's name, the complaint, then the
// pointer to the help. The numeric cases sit just outside their ranges, 65 against a top of 64 and
// -1 against a bottom of 0.
TEST(MarrickSimCommandLine, BadValuesSayWhatToDoInOneLine) {
    Session s;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--no-such-option"}, "unknown option: --no-such-option"},
        {{"--node"}, "--node: a value is missing"},
        {{"--nodes", "65"}, "--nodes: a node count from 1 to 64, got 65"},
        {{"--clock", "yesterday"}, "--clock: expected YYYY-MM-DDTHH:MM:SS"},
        {{"--set", "credits"}, "--set: expected FIELD=VALUE"},
        {{"--file-size-limit", "-1"}, "--file-size-limit: a size in bytes, 0 or more, got -1"},
    };
    for (const Case& c : cases) {
        const Result r = s.run_raw(c.args);
        EXPECT_EQ(r.exit_code, 64) << c.args[0];
        // rfind with position 0 can match only at the start, so this is a prefix test: nothing may
        // be printed before the complaint.
        EXPECT_EQ(r.err.rfind("marrick-sim: " + c.says, 0), 0u) << r.err;
        EXPECT_TRUE(has(r.err, "; see marrick-sim --help\n")) << r.err;
        // Together with the check above, which ends in a newline, this proves that the hint closes
        // the only line.
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    }
}

// The cases share one session directory, and users.dat is the witness: as long as it does not
// exist, no run got as far as filing its caller. A case that did file one would also fail the
// cases after it.
TEST(MarrickSimCommandLine, RunsThatCannotDoTheirWorkStopBeforeTheDoor) {
    Session s;
    s.write("plain.txt", "x");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--dir", s.path("missing"), "--input", "-"}, "--dir " + s.path("missing") + ": no such directory"},
        {{"--dir", s.path("plain.txt"), "--input", "-"}, "not a directory"},
        {{"--dir", s.dir(), "--input", s.dir()}, "a directory, not a script"},
        {{"--dir", s.dir(), "--input", "-", "--record-out", s.path("no/such/dir/record.txt")}, "--record-out"},
        {{"--dir", s.dir(), "--input", "-", "--deny-write", "tollex.dup"}, "--deny-write " + s.path("tollex.dup")},
        // The console caller with standard input from a pipe.
        {{"--dir", s.dir()}, "standard input is not a terminal"},
    };
    for (const Case& c : cases) {
        const Result r = s.run_raw(c.args);
        EXPECT_EQ(r.exit_code, 64) << c.says;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_FALSE(s.exists("users.dat")) << c.says << ": the caller was filed";
    }
    // Runs the last case again to check that the refusal also names the option that lets a script
    // come from a pipe.
    const Result piped = s.run_raw({"--dir", s.dir()});
    EXPECT_TRUE(has(piped.err, "--input -")) << piped.err;
}

// Status 74 means that the door ran and marrick-sim's own work failed afterwards, unlike the 64 of
// a run that never started. The door's own code, 0 here, is given in the message so that it is not
// lost.
TEST(MarrickSimCommandLine, FailuresAfterTheDoorRanAreNotSuccess) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    s.write("users.dat", testsupport::user_record("Sysop", 5));
    Result r = s.run({"X"}, {"--fail-logoff-save"});
    EXPECT_EQ(r.exit_code, 74);
    EXPECT_TRUE(has(r.err, "logoff save")) << r.err;
    EXPECT_TRUE(has(r.err, "the door's exit code was 0")) << r.err;

    // /dev/full can be opened but refuses every write, so the failure comes when the record is
    // written. The logoff save is off to leave this as the one cause.
    r = s.run({"X"}, {"--no-logoff-save", "--record-out", "/dev/full"});
    EXPECT_EQ(r.exit_code, 74);
    EXPECT_TRUE(has(r.err, "--record-out /dev/full cannot be written")) << r.err;

    // The control run: the same directory with neither fault ends with 0, so the two results above
    // come from the options.
    r = s.run({"X"}, {"--no-logoff-save"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Two kinds of absence have different statuses: 64 when there is no user file to read, 1 when the
// file is there but holds no such name.
TEST(MarrickSimCommandLine, UserShowSaysWhatIsMissing) {
    Session s;
    Result r = s.run_raw({"user", "show", "Sysop", "--users", s.path("users.dat")});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(has(r.err, s.path("users.dat") + ": the user file is missing")) << r.err;
    s.write("users.dat", testsupport::user_record("Jo Caller", 5));
    r = s.run_raw({"user", "show", "Sysop", "--users", s.path("users.dat")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "no user \"Sysop\"")) << r.err;
}

TEST(MarrickSimCommandLine, NodeWithoutConfigurationIsWarnedOfAndScriptErrorsNameTheirLine) {
    Session s;
    // "@clock 5" lacks the plus sign. The error is reported with its line number but does not stop
    // the script: X still runs and the exit code stays 0.
    Result r = s.run({"@clock 5", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.transcript, "Using defaults....file 'tollex.cfg' not found\r")) << r.transcript;
    EXPECT_TRUE(has(r.err, "warning: " + s.dir() + " holds no tollex.cfg")) << r.err;
    EXPECT_TRUE(has(r.err, "script line 1: @clock: expected +SECONDS")) << r.err;

    // The name is in upper case on purpose: it has to be found as tollex.cfg, and then neither the
    // warning nor anything else may appear on standard error.
    s.write("TOLLEX.CFG", one_entry_config());
    r = s.run({"X"});
    EXPECT_EQ(r.err, "");
}

TEST(MarrickSimCommandLine, HelpGivesTheExitCodes) {
    Session s;
    const Result r = s.run_raw({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    // The parts are matched literally, including the three spaces after each status, so a change
    // to the layout of the help text fails here too.
    for (const char* part : {"64   marrick-sim could not run", "74   the door ran", "1 carrier lost",
                             "saved at logoff unless --no-logoff-save", "--drive C=DIR"}) {
        EXPECT_TRUE(has(r.out, part)) << part;
    }
}

// Both programs answer --version with the build's version and nothing else: the door without
// looking for a host, so a sysop can ask it on a machine where none runs.
TEST(MarrickSimCommandLine, BothProgramsTellTheirVersion) {
    for (const std::string& program : {std::string(MARRICK_SIM_PATH), paywick_path()}) {
        const testsupport::ProcessResult r = testsupport::run_process(program, {"--version"});
        // Keeps what follows the last slash, as the answer starts with the bare program name. A
        // path without a slash stays whole, because npos + 1 wraps to 0.
        const std::string name = program.substr(program.rfind('/') + 1);
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.out.rfind(name + " " PROJECT_VERSION_TEXT, 0), 0u) << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << r.out;
        EXPECT_EQ(r.err, "") << name;
    }
}

}  // namespace
}  // namespace session
