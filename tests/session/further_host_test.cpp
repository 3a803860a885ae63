// The host link's further operations as a door built on it meets them under marrick-sim: the
// link probe door carries out its arguments one by one, and GAMES (the started_program door)
// is the program it starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

class FurtherHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(symlink(test_door("started_program").c_str(), s.path("GAMES").c_str()), 0);
    }
    Result probe(const std::vector<std::string>& steps, const std::vector<std::string>& script = {},
                 const std::vector<std::string>& options = {}) {
        return s.run(script, options, test_door("link_probe"), steps);
    }
    // The number after `key` in `text`, or -1.
    static long number_after(const std::string& text, const std::string& key) {
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
    }
    Session s;
};

TEST_F(FurtherHost, RefusedStartsLeaveQueueOneAsTheyFoundItAndStillLog) {
    const Result r = probe({"start:NOSUCH arg", "start:" + std::string(128, 'X'), "start:   "});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.transcript, "start=-1 queue1=0\r"), 3u) << r.transcript;
    const std::string log = s.activity_log();
    EXPECT_NE(log.find("Starting door : NOSUCH\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Starting door : XXXXXXXXX\n"), std::string::npos) << log;
    EXPECT_NE(log.find("the command text has 128 characters; the kernel takes 127"), std::string::npos) << log;
}

TEST_F(FurtherHost, RunProgramStartsATaskThatTakesTheGoAheadAndShowsItsName) {
    const Result r = probe({"activity:PROBE", "run:games report one  two", "run:GAMES report"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The started program attaches on the door's node with the go-ahead the door left, gets its
    // arguments split at blanks and the start value, and sees its name in port_activity.
    EXPECT_NE(r.transcript.find("started node=1 task="), std::string::npos) << r.transcript;
    EXPECT_NE(r.transcript.find(" start=7 activity=games args=[one][two]\r"), std::string::npos) << r.transcript;
    const long task = number_after(r.transcript, "task=");
    EXPECT_GT(task, 1);
    EXPECT_EQ(number_after(r.transcript, "run="), task);
    // The old name comes back after each run.
    EXPECT_EQ(count(r.transcript, " activity=PROBE\r"), 2u) << r.transcript;
    EXPECT_NE(r.transcript.find("activity=GAMES args=\r"), std::string::npos) << r.transcript;
}

TEST_F(FurtherHost, CapturedOutputIsRelayedWhole) {
    const Result r = probe({"captured:GAMES chatter 3000", "captured:NOSUCH"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += static_cast<char>('a' + i % 26);
    const size_t at = r.transcript.find(expected + "captured=");
    EXPECT_NE(at, std::string::npos) << r.transcript.size();
    EXPECT_NE(r.transcript.find("captured=-1\r"), std::string::npos) << r.transcript;
}

// The started program never ends: carrier goes while the door waits for it, the door ends with
// 0, and marrick-sim ends the program with it.
TEST_F(FurtherHost, CarrierLostWhileAProgramRunsEndsTheDoorWithZeroAndTheProgramWithIt) {
    const Result r = probe({"run:GAMES forever"}, {"go", "@hangup"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript.find("run="), std::string::npos) << r.transcript;
    EXPECT_NE(r.err.find("./GAMES, started by the door, had not ended; it ends with its door"), std::string::npos)
        << r.err;
}

TEST_F(FurtherHost, WordRequestsFollowTheWordsOfTheCommandLine) {
    Result r = probe({"word12", "waitword", "word9"}, {}, {"--word-reply", "0,16383,-1,16384,5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 0, then 16383 and -1 asked again, 16384 taken at once, and the next request gets 5.
    EXPECT_NE(r.transcript.find("word=0\rwaited=16384\rword=5\r"), std::string::npos) << r.transcript;

    // A q typed before the reply quits; any other line does not.
    r = probe({"readline", "quittable"}, {"go", "@type q"});
    EXPECT_NE(r.transcript.find("quittable=-1\r"), std::string::npos) << r.transcript;
    r = probe({"readline", "quittable"}, {"go", "@type x"}, {"--word-reply", "77"});
    EXPECT_NE(r.transcript.find("quittable=77\r"), std::string::npos) << r.transcript;
}

TEST_F(FurtherHost, NoticesGoToTheActivityLogAndTheCompletionWordIsSet) {
    const Result r = probe({"notices", "completion", "writequeue:0:to the screen"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("notices sent\rcompletion done\rto the screen"), std::string::npos) << r.transcript;
    const std::string log = s.activity_log();
    for (const char* line :
         {"notice 5 word 4660\n", "notice 20 word 4660\n", "notice 22 word 1\n", "notice 22 word 1 on the request queue\n",
          "notice 24 word 1\n", "long notice 29 word 4660 value 22136\n", "long notice 31 word 1 value 31\n",
          "long notice 35 word 1\n", "long notice 36 word 1\n", "completion request first 1 second 2 address 5566:3344\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    EXPECT_EQ(count(log, "node 1: notice "), 11u) << log;
}

TEST_F(FurtherHost, WriteQueueStillSendsAfterCarrierIsGone) {
    const Result r = probe({"awaitcarrierloss", "writequeue:0:after carrier"}, {"@hangup"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("after carrier"), std::string::npos) << r.transcript;
    EXPECT_NE(s.activity_log().find("write_queue=13\n"), std::string::npos) << s.activity_log();
}

TEST_F(FurtherHost, SerialDriverWorksTheCallersLine) {
    Result r = probe({"init", "waitempty", "receive", "status", "readblock:3", "readblock:10", "transmit:Z",
                      "writeblock:abc", "own", "info"},
                     {}, {"--port-input", "\\xC8hello"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("init=1954\routput empty\rchar=200\rstatus=6180\rreadblock=3 [hel]\r"
                                "readblock=2 [lo]\rZtransmit=0001\rabcwriteblock=0003\r"),
              std::string::npos)
        << r.transcript;
    EXPECT_NE(r.transcript.find("own=0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 \r"),
              std::string::npos);
    EXPECT_NE(r.transcript.find("info=19 13 00 05 01"), std::string::npos) << r.transcript;

    // 02h takes what the caller's line sends; DTR low hangs the caller up, so the next
    // output finds no carrier.
    r = probe({"readline", "receive", "dtrlow"}, {"go", "@clock +1", "@port A"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.transcript.find("char=65\r"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("dtrlow="), std::string::npos) << r.transcript;

    // A byte awaited with none on the line and nothing more to type: the caller hangs up there,
    // as at a line prompt, so the wait ends instead of holding the door for ever.
    r = probe({"receive"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.transcript.find("char="), std::string::npos) << r.transcript;
}

}  // namespace
}  // namespace session
