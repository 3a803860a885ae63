// marrick-sim end to end: the real program runs the link door, which reports on the caller's
// screen what the machine answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "user_records.h"

namespace {

using testsupport::Result;
using testsupport::Session;
using testsupport::link_door;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LinkSession, AttachesPrintsReadsAndEndsWithTheDoorsExitCode) {
    Session s;
    const Result r = s.run({"hello there"}, {},
                             link_door(),
                             {"attach", "version", "print:a\\rb\\r\\nc\\e[1m\\r", "read", "bulk:bulk text\\r",
                              "exit:7"});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    // The transcript is what the door sent, byte for byte; the screen adds CR LF and the echo.
    EXPECT_EQ(r.transcript, "version=7.05\ra\rb\r\nc\x1b[1m\rgot=hello there\rbulk text\r");
    EXPECT_EQ(r.out, "version=7.05\r\na\r\nb\r\nc\x1b[1m\r\nhello there\r\ngot=hello there\r\nbulk text\r\n");
    EXPECT_EQ(r.err, "");
}

TEST(LinkSession, LongBulkTextIsReadInPiecesUpToItsWindowsEnd) {
    Session s;
    const Result r = s.run({}, {}, link_door(), {"attach", "bigbulk:5000", "print:\\r", "exit:0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(r.transcript, expected + "\r");
}

TEST(LinkSession, ScriptTypesEachLineWhenTheDoorWaitsAndTypeDirectiveAtOnce) {
    Session s;
    // "@type early" is typed before the door has even attached: it is waiting on the input queue
    // during the version wait, where the door drops it. "first" waits for the door's read.
    const Result r = s.run({"@type early", "first", "@@second"}, {"--host-version", "6.64 extra long"},
                             link_door(),
                             {"attach", "version", "read", "read", "exit:0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript, "dropped type 1: early\rversion=6.64 extra long\rgot=first\rgot=@second\r");
}

TEST(LinkSession, HangupTerminateAndTheScriptsEndReachTheDoorAsTerminate) {
    struct Case {
        std::vector<std::string> script;
        const char* logged;
    };
    const Case cases[] = {
        {{"one", "@hangup", "never typed"}, "node 1: terminated carrier=0"},
        {{"one"}, "node 1: terminated carrier=0"},  // nothing left when the door waits: hangs up
        {{"one", "@terminate"}, "node 1: terminated carrier=1"},
    };
    for (const Case& c : cases) {
        Session s;
        const Result r = s.run(c.script, {}, link_door(), {"attach", "read", "read", "print:not reached\\r"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.transcript, "got=one\r");
        EXPECT_TRUE(has(s.read("activity.log"), c.logged)) << s.read("activity.log");
    }
}

TEST(LinkSession, QueueFullAnswersTheFirstSends) {
    Session s;
    const Result r = s.run({}, {"--queue-full", "3", "--clock-rate", "50"}, link_door(), {"attach", "sendfull", "exit:0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript, "sent\rfull=3\r");
}

// The clock readings ("date=YYYY-MM-DD wd=N time=HH:MM:SS.hh") in a transcript, as seconds
// counted from 1 January 2024 (to within its month lengths: enough for differences).
std::vector<long> clock_readings(const std::string& transcript) {
    std::vector<long> seconds;
    for (size_t at = transcript.find("date="); at != std::string::npos; at = transcript.find("date=", at + 1)) {
        const std::string r = transcript.substr(at, 40);
        const long month = std::stol(r.substr(10, 2));
        const long day = std::stol(r.substr(13, 2));
        const long hms = std::stol(r.substr(26, 2)) * 3600 + std::stol(r.substr(29, 2)) * 60 + std::stol(r.substr(32, 2));
        const long days_before_month[] = {0, 0, 31, 60, 91};
        seconds.push_back((days_before_month[month] + day - 1) * 86400 + hms);
    }
    return seconds;
}

TEST(LinkSession, MachineClockStartsWhereAskedAndMovesWithScriptAndPause) {
    Session s;
    // The first clock is read before the line is typed, the second after @clock moved the
    // clock on a day (onto the leap day). The clock all but stands (a machine second is nearly a
    // real hour), so however slowly a loaded machine runs the door, it reads what is asked.
    Result r = s.run({"x", "@clock +86400"}, {"--clock", "2024-02-28T23:50:00", "--clock-rate", "0.0003"},
                             link_door(),
                             {"attach", "clock", "read", "clock", "exit:0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript.substr(0, 33), "date=2024-02-28 wd=3 time=23:50:0") << r.transcript;
    EXPECT_TRUE(has(r.transcript, "got=x\rdate=2024-02-29 wd=4 time=23:50:")) << r.transcript;

    // A pause of 182 ticks is 10 s of the machine clock, which runs at 100 times here.
    r = s.run({}, {"--clock", "2024-02-29T23:59:50", "--clock-rate", "100"},
                   link_door(),
                   {"attach", "clock", "pause:182", "clock", "exit:0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.transcript, "date=2024-03-01 wd=5")) << r.transcript;
    const std::vector<long> readings = clock_readings(r.transcript);
    ASSERT_EQ(readings.size(), 2u) << r.transcript;
    EXPECT_GE(readings[1] - readings[0], 10) << r.transcript;
    // A pause that waited 10 s of real time would show 1000 s at the least; up to 9 s of real
    // time between the readings is a machine's load, not a fault.
    EXPECT_LE(readings[1] - readings[0], 900) << r.transcript;
}

// The door reads the machine's clock where the machine keeps it, as it reads a port's status:
// a clock read costs the host no interrupt.
TEST(LinkSession, AClockReadIsNoInterrupt) {
    const auto interrupts = [](std::vector<std::string> steps) {
        Session s;
        const Result r = s.run({}, {"--stats"}, link_door(), steps);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        unsigned long count = 0;
        const size_t at = r.err.find("node 1: stats: interrupts ");
        EXPECT_NE(at, std::string::npos) << r.err;
        if (at != std::string::npos) std::sscanf(r.err.c_str() + at, "node 1: stats: interrupts %lu", &count);
        return count;
    };
    // Each reading is shown in a line of its own: those are the interrupts.
    EXPECT_EQ(interrupts({"attach", "clock", "clock", "clock", "exit:0"}),
              interrupts({"attach", "print:a", "print:b", "print:c", "exit:0"}));
}

TEST(LinkSession, ClockRateRunsTheClockFaster) {
    Session s;
    // One real second at 60 times is a machine minute. The bounds leave a loaded machine room:
    // the door may take up to a real minute to its first reading, and 10 s over its sleep.
    const Result r = s.run({}, {"--clock", "2024-03-15T10:00:00", "--clock-rate", "60"},
                                   link_door(),
                                   {"attach", "clock", "sleep:1", "clock", "exit:0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.transcript, "date=2024-03-15 wd=5 time=1")) << r.transcript;
    const std::vector<long> readings = clock_readings(r.transcript);
    ASSERT_EQ(readings.size(), 2u) << r.transcript;
    EXPECT_GE(readings[1] - readings[0], 60) << r.transcript;
    EXPECT_LE(readings[1] - readings[0], 660) << r.transcript;
}

TEST(LinkSession, SignalsNeitherEndTheHostUnaskedNorLeaveItsDoorRunning) {
    Session s;
    // The door dies while the host is about to read its frame: the host's write to the dead link
    // (SIGPIPE) must not end marrick-sim, which passes on the door's code.
    Result r = s.run({}, {}, link_door(), {"attach", "vanish:5"});
    EXPECT_EQ(r.exit_code, 5) << r.err;
    EXPECT_FALSE(has(r.err, "signal")) << r.err;
    // Ctrl-\ at the console (SIGQUIT) stops the session as Ctrl-C does: the door is ended and
    // marrick-sim ends on its own way out (which puts a terminal back).
    r = s.run({}, {}, link_door(), {"attach", "signalhost:3", "sleep:30"});
    EXPECT_EQ(r.exit_code, 130) << r.err;
}

TEST(LinkSession, DoorKilledBySignalIsReported) {
    Session s;
    const Result r = s.run({}, {}, link_door(), {"attach", "kill:9"});
    EXPECT_EQ(r.exit_code, 128 + 9);
    EXPECT_TRUE(has(r.err, "killed by signal 9")) << r.err;
}

TEST(LinkSession, DoorsThatNeverCallOrCannotStart) {
    Session s;
    Result r = s.run({}, {"--connect-timeout", "1"}, link_door(), {"sleep:20"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(has(r.err, "did not call the machine")) << r.err;
    // The sysop learns of the kill from the log as well as from the console.
    EXPECT_TRUE(has(s.read("activity.log"), "did not call the machine within 1 s; it is ended"))
        << s.read("activity.log");

    r = s.run({}, {}, link_door(), {"exit:3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(has(r.err, "without ever calling the machine")) << r.err;

    // A door that cannot start serves no one: the caller it was for is not filed, and a user
    // file the run made is taken back.
    const std::string users_before = s.read("users.dat");
    r = s.run_raw({"--dir", s.dir(), "--input", "-", "--caller", "Never Served", "--", s.path("no-such-door")});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(has(r.err, "cannot start the door")) << r.err;
    EXPECT_EQ(s.read("users.dat"), users_before);
    Session fresh;
    r = fresh.run_raw({"--dir", fresh.dir(), "--input", "-", "--", fresh.path("no-such-door")});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_FALSE(fresh.exists("users.dat"));
}

TEST(LinkSession, GoAheadFaults) {
    Session s;
    Result r = s.run({}, {"--terminate-at-attach"}, link_door(), {"attach", "print:attached\\r"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript, "");
    r = s.run({}, {"--no-go-ahead", "--clock-rate", "100"}, link_door(), {"attach", "print:attached\\r"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "no go-ahead\n");
}

TEST(LinkSession, RecordRequestsReadAndWriteTheUserAndAliasFiles) {
    Session s;
    s.write("users.dat", testsupport::user_record("Ann Other", 1, 0, 25) + testsupport::user_record("Jo Caller", 55, 0, 25));
    std::string alias(64, '\0');
    alias.replace(0, 9, "Jo Caller");
    alias.replace(32, 2, "JC");
    s.write("aliases.dat", alias);
    const Result r = s.run({}, {"--caller", "ann other", "--no-logoff-save"},
                             link_door(),
                             {"attach", "record:5:0:jo CALLER:620", "record:5:0:Nobody:620", "record:5:5:jc:50",
                              "oldrecord:5:0:JO CALLER:620", "datacredits:45", "record:3:0:Jo Caller:620",
                              "record:3:0:Nobody:620", "exit:0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript,
              "result=1 name=Jo Caller\r"
              "result=0 name=\r"
              "result=1 name=Jo Caller\r"
              "result=1 name=Jo Caller\r"
              "result=1 name=Jo Caller\r"
              "result=0 name=Jo Caller\r");
    EXPECT_EQ(r.err, "");
    const Result shown = s.run_raw({"user", "show", "Jo Caller", "--users", s.path("users.dat")});
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_TRUE(has(shown.out, "credits=100\n")) << shown.out;
}

TEST(LinkSession, RefusedRecordOperationAnswersZero) {
    Session s;
    s.write("users.dat", testsupport::user_record("Jo Caller", 55, 0, 25));
    const Result r = s.run({}, {"--refuse-record", "5"}, link_door(), {"attach", "record:5:0:Jo Caller:620", "exit:0"});
    EXPECT_EQ(r.transcript, "result=0 name=\r");
}

TEST(LinkSession, BadRecordRequestsAreFaultsNotCrashes) {
    // Each bad request is a fault that ends its door (which finds its machine gone), never the host.
    struct Case {
        std::string step;
        std::string fault;
    };
    const Case cases[] = {
        {"badrecord", "record request: the data buffer at 7FFF:0000 cannot be written"},
        {"badblock", "cannot be read"},
        {"record:5:0:Sysop:621", "record request: length 621 is over 620"},
        {"record:7:0:Sysop:620", "record request: unknown operation 7 on file 0"},
        {"oldrecord:5:0:Sysop:621", "record request: length 621 is over 620"},
    };
    for (const Case& c : cases) {
        Session s;
        s.strict = false;
        s.write("users.dat", testsupport::user_record("Sysop", 0, 0, 25));
        const Result r = s.run({}, {}, link_door(), {"attach", c.step, "print:still here\\r", "exit:0"});
        EXPECT_EQ(r.exit_code, 1) << c.step << ": " << r.err;
        EXPECT_FALSE(has(r.transcript, "still here")) << c.step << ": " << r.transcript;
        const std::string log = s.read("activity.log");
        EXPECT_TRUE(has(log, c.fault)) << c.step << ": " << log;
        EXPECT_TRUE(has(log, "; the door is ended\n")) << c.step << ": " << log;
        EXPECT_TRUE(has(r.err, "node 1: record request")) << c.step << ": " << r.err;
        // The fault is told once: the request is not completed for a door that is ended.
        EXPECT_EQ(testsupport::count(r.err, "record request"), 1u) << c.step << ": " << r.err;
        EXPECT_FALSE(has(log, "completion word")) << c.step << ": " << log;
    }
}

TEST(LinkSession, CallersRecordComesFromTheUserFileAndIsSavedAtLogoff) {
    Session s;
    s.write("users.dat", testsupport::user_record("Jo Caller", 55, 0, 25));
    Result r = s.run({}, {"--caller", "JO CALLER", "--set", "screen_lines=40", "--record-out", s.path("rec.txt")},
                       link_door(),
                       {"attach", "showrecord", "credits:5", "exit:0"});
    EXPECT_EQ(r.transcript, "name=Jo Caller credits=55 screen_lines=40\r");
    EXPECT_TRUE(has(s.read("rec.txt"), "user_name=Jo Caller\n")) << s.read("rec.txt");
    EXPECT_TRUE(has(s.read("rec.txt"), "credits=60\n"));
    Result shown = s.run_raw({"user", "show", "jo caller", "--users", s.path("users.dat")});
    EXPECT_TRUE(has(shown.out, "screen_lines=40\ncredits=60\n")) << shown.out;

    // A new caller signs up: the fresh record is filed at logon, before the door runs, so it is
    // there even when the logoff save is off.
    r = s.run({}, {"--caller", "New Person"}, link_door(), {"attach", "showrecord", "exit:0"});
    EXPECT_EQ(r.transcript, "name=New Person credits=0 screen_lines=24\r");
    EXPECT_EQ(s.read("users.dat").size(), 2u * 620);
    r = s.run({}, {"--caller", "Third", "--set", "credits=9", "--no-logoff-save"}, link_door(), {"attach", "exit:0"});
    EXPECT_EQ(s.read("users.dat").size(), 3u * 620);
    shown = s.run_raw({"user", "show", "Third", "--users", s.path("users.dat")});
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_TRUE(has(shown.out, "credits=0\n")) << shown.out;
}

TEST(LinkSession, BadUserFileAndBadOptionsDoNotStartTheDoor) {
    Session s;
    s.write("users.dat", std::string(621, 'x'));
    Result r = s.run({}, {}, link_door(), {"attach", "exit:5"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(has(r.err, "not a whole number")) << r.err;
    r = s.run_raw({"--no-such-option"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_EQ(r.err, "marrick-sim: unknown option: --no-such-option; see marrick-sim --help\n");
}

TEST(LinkSession, TaskTableShowsTheRunningTask) {
    Session s;
    const Result r = s.run({}, {}, link_door(), {"attach", "tasktable", "exit:0"});
    EXPECT_EQ(r.transcript, "task=1 ended=0\r");
}

// A program other than marrick-sim that starts marrick-sim (env, a shell).
Result run_with(const std::vector<std::string>& words) {
    const testsupport::ProcessResult p = testsupport::run_process(words[0], {words.begin() + 1, words.end()}, "", 60);
    return Result{p.exit_code, "", p.out, p.err};
}

// The door's environment is made before fork: the link's variables are marrick-sim's own (a
// stale one in marrick-sim's environment is replaced), and a bare door name is found in PATH.
TEST(LinkSession, DoorEnvironmentAndProgramAreMadeBeforeTheDoorStarts) {
    Session s;
    const std::string door_dir = link_door().substr(0, link_door().rfind('/'));
    const Result r = run_with({"/usr/bin/env", "MARRICK_LINK_FD=99", "PATH=" + door_dir + ":/usr/bin:/bin",
                                  testsupport::marrick_sim_path(), "--dir", s.dir(), "--input", "-", "--", "link_door", "attach",
                                  "exit:4"});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(r.err, "");
}

// With too few descriptors marrick-sim says which call failed and exits 64, never as if it
// had been interrupted. The shell first closes what a test runner may leave open beyond 0..2.
TEST(LinkSession, DescriptorsRunningOutAreReportedAsWhatFailed) {
    Session s;
    const auto run_limited = [&s](int limit) {
        return run_with({"/bin/bash", "-c",
                         "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; "
                         "ulimit -n " + std::to_string(limit) + " && exec \"$0\" --dir \"$1\" --input - -- \"$2\" attach exit:0",
                         testsupport::marrick_sim_path(), s.dir(), link_door()});
    };
    // Four descriptors: the libraries load, and the signal pipe is the first thing that fails.
    const Result r = run_limited(4);
    if (r.exit_code == 127) GTEST_SKIP() << "the runner leaves descriptors open beyond 9: " << r.err;
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(has(r.err, "marrick-sim: the signal pipe: pipe2: Too many open files")) << r.err;
}


// Waits (a few seconds at most) until `name` in the session's directory holds `part`.
bool appears(const Session& s, const std::string& name, const std::string& part) {
    for (int i = 0; i < 1000; ++i) {
        if (s.exists(name) && has(s.read(name), part)) return true;
        usleep(10000);
    }
    return false;
}

// One host per BBS directory: a second marrick-sim on the directory of a running one is refused
// with one line that names it, and starts no door.
TEST(OneHost, ASecondHostOnTheSameDirectoryIsRefused) {
    Session s;
    Result first;
    std::thread running([&s, &first] { first = s.run({}, {}, link_door(), {"attach", "print:up\\r", "sleep:2", "exit:0"}); });
    ASSERT_TRUE(appears(s, "transcript.out", "up")) << "the first host did not start";
    const std::string pid = s.read("users.dat.host");
    const Result second = s.run_raw({"--dir", s.dir(), "--input", "-", "--", link_door(), "attach", "exit:5"});
    running.join();
    EXPECT_EQ(second.exit_code, 64);
    EXPECT_EQ(second.err, "marrick-sim: " + s.path("users.dat") + " is in use by another marrick-sim (pid " +
                              pid.substr(0, pid.find('\n')) + "): one host per BBS directory\n");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_FALSE(s.exists("users.dat.host"));  // gone with the host that held the lock
    EXPECT_EQ(s.run_raw({"--dir", s.dir(), "--input", "-", "--", link_door(), "attach", "exit:5"}).exit_code, 5);
}

// Each store writes its own record where it lies: another record changed on disk meanwhile (by a
// sysop's tool, say) is kept, and the file is the same file throughout.
TEST(OneHost, RecordStoresAreWrittenInPlace) {
    Session s({{"users.dat", testsupport::user_record("Ann Other", 1, 0, 25) + testsupport::user_record("Jo Caller", 55, 0, 25)}});
    struct stat before {};
    ASSERT_EQ(stat(s.path("users.dat").c_str(), &before), 0);
    Result r;
    std::thread running([&s, &r] {
        r = s.run({}, {"--caller", "Jo Caller", "--no-logoff-save"}, link_door(),
                  {"attach", "record:5:0:Jo Caller:620", "sleep:1", "datacredits:45", "record:3:0:Jo Caller:620",
                   "exit:0"});
    });
    ASSERT_TRUE(appears(s, "transcript.out", "result=1"));
    const std::string changed = testsupport::user_record("Ann Other", 9, 0, 25);
    const int fd = open(s.path("users.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    close(fd);
    running.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(s.stored_record("Ann Other"), "credits=9\n")) << s.stored_record("Ann Other");
    EXPECT_TRUE(has(s.stored_record("Jo Caller"), "credits=100\n")) << s.stored_record("Jo Caller");
    struct stat after {};
    ASSERT_EQ(stat(s.path("users.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// The strict host: each departure of a door from the contract is a fault, told with its node on
// standard error and in the activity log; with --strict the first one ends the run with 65, and
// without it the host goes on.
TEST(StrictHost, EachDepartureFromTheContractIsAFault) {
    struct Case {
        std::string step;
        std::string fault;
    };
    const Case cases[] = {
        {"rawframe:1:1:hello", "a type 1 frame of 11 bytes carries a text of 5 characters (length 10 expected)"},
        {"rawframe:18:-2:hello", "a type 18 frame of 8 bytes has no zero ending its text"},
        {"rawframe:77:0:x", "a frame of type 77 on queue 0 is not one the host knows"},
        {"request:40", "a frame of type 40 on the request queue is not one the host knows"},
        {"bulkbad:task", "a bulk frame names task 99, not the door's task 1"},
        {"bulkbad:end", "a bulk frame's node list does not end with 255 within 4 nodes"},
        {"sendfrom:0x9000:0:6", "a frame of 6 bytes at 9000:0000 cannot be read; not sent"},
        {"record:5:0:Sysop:621", "record request: length 621 is over 620"},
    };
    for (const Case& c : cases) {
        Session s;
        s.strict = false;
        const std::vector<std::string> steps = {"attach", c.step, "print:after\\r", "exit:0"};
        Result r = s.run({}, {"--strict"}, link_door(), steps);
        EXPECT_EQ(r.exit_code, 65) << c.step << ": " << r.err;
        EXPECT_TRUE(has(r.err, "marrick-sim: node 1: " + c.fault + "; the door is ended\n")) << c.step << ": " << r.err;
        EXPECT_TRUE(has(s.activity_log(), "node 1: marrick-sim: " + c.fault + "; the door is ended\n")) << s.activity_log();
        // Without --strict the run goes on, but not the door that broke the contract.
        r = s.run({}, {}, link_door(), steps);
        EXPECT_EQ(r.exit_code, 1) << c.step << ": " << r.err;
        EXPECT_FALSE(has(r.transcript, "after\r")) << c.step;
        EXPECT_TRUE(has(r.err, c.fault + "; the door is ended\n")) << c.step << ": " << r.err;
    }
}

// A door started through a shell is not the process the host started: the host reads its
// memory with messages (it would read the shell's in place), and the door runs as any other.
TEST(LinkSession, ADoorBelowAShellIsReadWithMessages) {
    Session s;
    const Result r = s.run({}, {"--stats"}, "/bin/sh",
                           {"-c", "\"$0\" \"$@\"; exit $?", link_door(), "attach", "print:below a shell\\r", "exit:3"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.transcript, "below a shell\r");
    EXPECT_TRUE(has(r.err, "in-place reads 0 (0 bytes), in-place writes 0 (0 bytes)")) << r.err;
    EXPECT_FALSE(has(r.err, "memory messages 0 ")) << r.err;
}

// An access of no bytes needs no window: a send of an empty frame and a receive into no bytes,
// at an address in no window, are answered alike in place and by messages.
TEST(LinkSession, AnAccessOfNoBytesNeedsNoWindowInEitherMode) {
    for (const std::string memory : {"in-place", "messages"}) {
        Session s;
        s.strict = false;
        Result r = s.run({}, {"--strict", "--door-memory", memory}, link_door(),
                         {"attach", "sendfrom:0x8010:0:0", "exit:0"});
        EXPECT_EQ(r.exit_code, 65) << memory;
        EXPECT_TRUE(has(r.err, "a frame of type 0 on queue 0 is not one the host knows")) << memory << ": " << r.err;
        s.strict = true;
        r = s.run({"hello"}, {"--door-memory", memory}, link_door(), {"attach", "receiveto:0x8010:0:0", "exit:0"});
        EXPECT_EQ(r.exit_code, 0) << memory << ": " << r.err;
        EXPECT_EQ(r.transcript, "received=0\r") << memory;
    }
}

// A host whose kernel refuses it the doors' memory (a seccomp filter here) serves every door with
// messages: the calls go through as ever, the sysop reads once per door why, and --stats counts
// the refused attempt apart from the in-place writes.
TEST(LinkSession, AKernelThatRefusesTheDoorsMemoryIsToldOncePerDoor) {
    Session s;
    s.launcher = {testsupport::test_door("memory_refused")};
    const std::vector<std::string> steps = {"attach", "print:one\r", "read", "print:two\r", "exit:0"};
    const Result r = s.run_nodes({{1, "Jo Caller", {"hello"}}, {2, "Al Caller", {"there"}}}, {"--stats"}, link_door(), steps);
    if (r.exit_code == 77) GTEST_SKIP() << "no seccomp filter can be installed here: " << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(s.transcript(1), "one\rgot=hello\rtwo\r");
    EXPECT_EQ(s.transcript(2), "one\rgot=there\rtwo\r");
    const std::string refused = "marrick-sim: the kernel refuses the host the door's memory in place (process_vm_readv: "
                                "Operation not permitted); the door's link goes over to Peek and Poke messages\n";
    EXPECT_EQ(testsupport::count(s.activity_log(), "node 1: " + refused), 1u) << s.activity_log();
    EXPECT_EQ(testsupport::count(s.activity_log(), "node 2: " + refused), 1u) << s.activity_log();
    EXPECT_EQ(testsupport::count(r.err, "stats: interrupts "), 2u) << r.err;
    EXPECT_EQ(testsupport::count(r.err, "in-place reads 0 (0 bytes), in-place writes 0 (0 bytes), memory messages "), 2u)
        << r.err;
    EXPECT_EQ(testsupport::count(r.err, "in-place refused 1, "), 2u) << r.err;
    EXPECT_FALSE(has(r.err, "memory messages 0 ")) << r.err;
}

// A process forked from the door (no exec) inherits its slot and uses the link as the door does:
// the host serves it in its own memory, never in the door's at its addresses: what it prints and
// the line it receives are its own, and the door that goes on after it is read in place again.
TEST(LinkSession, AForkedChildOfTheDoorIsServedInItsOwnMemory) {
    Session s;
    const Result r = s.run({"one", "two"}, {"--stats"}, link_door(),
                           {"attach", "print:before\r", "fork", "print:child says hi\r", "read", "parent",
                            "print:parent again\r", "read", "exit:0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript, "before\rchild says hi\rgot=one\rparent again\rgot=two\r");
    // The child by messages, the door before and after it in place.
    EXPECT_FALSE(has(r.err, "memory messages 0 ")) << r.err;
    EXPECT_FALSE(has(r.err, "in-place reads 0 ")) << r.err;
}

// A door that hands out a window and has the host read one byte past it is refused as a door
// that names memory it never handed out, whether the host reads in place or by a Peek.
TEST(StrictHost, AReadOneBytePastAWindowIsRefused) {
    for (const std::string memory : {"in-place", "messages"}) {
        Session s;
        s.strict = false;
        const Result r = s.run({}, {"--strict", "--door-memory", memory}, link_door(),
                               {"attach", "sendpast:8", "print:after\r", "exit:0"});
        EXPECT_EQ(r.exit_code, 65) << memory << ": " << r.err;
        EXPECT_TRUE(has(r.err, "a frame of 9 bytes at ")) << memory << ": " << r.err;
        EXPECT_TRUE(has(r.err, "cannot be read; not sent; the door is ended")) << memory << ": " << r.err;
        EXPECT_FALSE(has(r.transcript, "after\r")) << memory;
    }
}

}  // namespace
