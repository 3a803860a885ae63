// Several sessions on one host (--session): one kernel, one host, one user file, one directory,
// every door started together and the run ended when the last door has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_session.h"
#include "user_records.h"

namespace {

using testsupport::link_door;
using testsupport::Result;
using testsupport::Session;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// marrick-sim with one --session per (node, caller, script) and the link door doing `steps`.
Result run_sessions(const Session& s, const std::vector<std::tuple<int, std::string, std::string>>& sessions,
                    const std::vector<std::string>& steps, const std::vector<std::string>& options = {"--strict"}) {
    std::vector<std::string> args = {"--dir", s.dir(), "--transcript", s.path("screen")};
    for (const auto& [node, caller, script] : sessions) {
        const std::string file = "script." + std::to_string(node);
        s.write(file, script);
        args.push_back("--session");
        args.push_back(std::to_string(node) + ":" + caller + ":" + s.path(file));
    }
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(link_door());
    args.insert(args.end(), steps.begin(), steps.end());
    return s.run_raw(args);
}

TEST(Sessions, RunTogetherOnOneHostAndEndWithTheFirstNonZeroCode) {
    Session s({{"users.dat", testsupport::user_record("Ann", 7, 0, 25)}});
    const Result r = run_sessions(s, {{1, "Ann", "hi from ann\n0\n"}, {3, "Bob", "hi from bob\n4\n"}, {2, "Cy", "x\n5\n"}},
                                  {"attach", "read", "showrecord", "readexit"});
    EXPECT_EQ(r.exit_code, 4) << r.err;  // the first session in the order given that did not end 0
    EXPECT_EQ(s.read("screen.1"), "got=hi from ann\rname=Ann credits=7 screen_lines=25\r");
    EXPECT_EQ(s.read("screen.3"), "got=hi from bob\rname=Bob credits=0 screen_lines=24\r");
    EXPECT_EQ(s.read("screen.2"), "got=x\rname=Cy credits=0 screen_lines=24\r");
    const std::string log = s.activity_log();
    EXPECT_TRUE(has(log, "node 1: marrick-sim: the door ended with exit code 0\n")) << log;
    EXPECT_TRUE(has(log, "node 3: marrick-sim: the door ended with exit code 4\n")) << log;
    EXPECT_TRUE(has(log, "node 2: marrick-sim: the door ended with exit code 5\n")) << log;
    // One user file: the new callers were filed in it.
    EXPECT_NE(s.stored_record("Bob"), "");
    EXPECT_NE(s.stored_record("Cy"), "");
    EXPECT_EQ(r.out, "");  // the screens are the transcripts alone
}

TEST(Sessions, BadSessionListsAreRefused) {
    Session s;
    s.write("script", "x\n");
    const std::string script = s.path("script");
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--session", "1:Ann:" + script, "--session", "2:ANN:" + script}, "two sessions for the caller ANN"},
        {{"--session", "1:Ann:" + script, "--session", "1:Bob:" + script}, "two sessions on node 1"},
        {{"--session", "5:Ann:" + script, "--nodes", "4"}, "beyond the host's 4 nodes"},
        {{"--session", "1:Ann:" + script, "--input", script}, "--session does not go with --input"},
        {{"--session", "1:" + script}, "expected N:NAME:FILE"},
        {{"--session", "65:Ann:" + script}, "expected N:NAME:FILE"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--dir", s.dir()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--", link_door(), "attach", "exit:0"});
        const Result r = s.run_raw(args);
        EXPECT_EQ(r.exit_code, 64) << c.error;
        EXPECT_TRUE(has(r.err, c.error)) << r.err;
    }
}

// A door that holds a read of its memory unanswered holds up only itself: the other node's door
// gets its line and prints, and a stop (Ctrl-C, here sent by that door) still ends the run at
// once, long before the host's budget for the silent door would. (Only the messages wait for the
// door: in place, the host reads its memory without it.)
TEST(Sessions, ADoorHoldingAMemoryAccessStallsNoOtherNodeNorTheStop) {
    Session s;
    const Result r = run_sessions(s, {{1, "Ann", ""}, {2, "Bob", "hello\n"}},
                                  {"attach", "onnode:1:holdsend:60", "read", "onnode:2:signalhost:2", "sleep:60"},
                                  {"--strict", "--door-memory", "messages"});
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_EQ(s.read("screen.2"), "got=hello\r");
    EXPECT_FALSE(has(r.err, "did not answer")) << r.err;
}

// A door killed while the host reads its memory in place (a bulk text at a time, without end)
// ends only itself, under --strict too: the other node's door gets its line and ends as it will.
TEST(Sessions, ADoorKilledWhileTheHostReadsItsMemoryEndsOnlyItself) {
    Session s;
    const Result r = run_sessions(s, {{1, "Ann", ""}, {2, "Bob", "hello\n"}},
                                  {"attach", "onnode:1:bulkkilled:20", "read", "exit:0"});
    EXPECT_EQ(r.exit_code, 128 + 9) << r.err;
    EXPECT_TRUE(has(r.err, "killed by signal 9")) << r.err;
    EXPECT_FALSE(has(r.err, "--strict")) << r.err;
    EXPECT_EQ(s.read("screen.2"), "got=hello\r");
    EXPECT_TRUE(has(s.read("screen.1"), "abcdefghijklmnopqrstuvwxyz"));
}

// A door killed while it holds the lock, and while the host carries out its bulk text or its
// record request: the other door goes on, and gets the lock.
TEST(Sessions, ADoorKilledMidRequestFreesTheLockAndOthersGoOn) {
    const std::vector<std::vector<std::string>> killed_during = {
        {"onnode:1:lock"},
        {"onnode:1:lock", "onnode:1:bulksend:a bulk text\\r"},
        {"onnode:1:lock", "onnode:1:recordsend:Ann"},
    };
    for (const std::vector<std::string>& during : killed_during) {
        Session s({{"users.dat", testsupport::user_record("Ann", 7, 0, 25)}});
        std::vector<std::string> steps = {"attach"};
        steps.insert(steps.end(), during.begin(), during.end());
        steps.insert(steps.end(), {"onnode:1:yieldkill", "logwait:node 1: marrick-sim: the door ended", "lock",
                                   "print:locked\\r", "unlock", "exit:0"});
        const Result r = run_sessions(s, {{1, "Ann", ""}, {2, "Bob", ""}}, steps);
        EXPECT_EQ(r.exit_code, 128 + 9) << during.back() << ": " << r.err;
        EXPECT_EQ(s.read("screen.2"), "locked\r") << during.back();
        EXPECT_TRUE(has(s.activity_log(), "node 2: marrick-sim: the door ended with exit code 0\n")) << s.activity_log();
    }
}

TEST(Sessions, ADoorThatBreaksTheContractHoldingTheLockIsEndedAndOthersGoOn) {
    struct Case {
        std::string step;
        std::string fault;
    };
    const Case cases[] = {
        {"rawframe:1:1:hello", "a type 1 frame of 11 bytes carries a text of 5 characters (length 10 expected)"},
        {"sendfrom:0x9000:0:6", "a frame of 6 bytes at 9000:0000 cannot be read; not sent"},
        {"record:5:0:Ann:621", "record request: length 621 is over 620"},
    };
    for (const Case& c : cases) {
        Session s({{"users.dat", testsupport::user_record("Ann", 7, 0, 25)}});
        const Result r = run_sessions(s, {{1, "Ann", ""}, {2, "Bob", ""}},
                                      {"attach", "onnode:1:lock", "onnode:1:" + c.step, "onnode:1:print:went on\\r",
                                       "logwait:node 1: marrick-sim: the door ended", "lock", "print:locked\\r",
                                       "unlock", "exit:0"},
                                      {});
        EXPECT_EQ(r.exit_code, 1) << c.step << ": " << r.err;  // node 1 finds its machine gone
        EXPECT_FALSE(has(s.read("screen.1"), "went on")) << c.step;
        EXPECT_EQ(s.read("screen.2"), "locked\r") << c.step;  // the lock came free
        const std::string log = s.activity_log();
        EXPECT_TRUE(has(log, "node 1: marrick-sim: " + c.fault + "; the door is ended\n")) << log;
        EXPECT_TRUE(has(log, "node 1: marrick-sim: the door ended with exit code 1\n")) << log;
        EXPECT_TRUE(has(log, "node 2: marrick-sim: the door ended with exit code 0\n")) << log;
    }
}

}  // namespace
