// The host link under a strict marrick-sim where its own calls meet: far windows that frames in
// flight name, a quittable word request after a short frame, programs started from a door.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

std::string letters(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// Every window but the ones the link holds is taken by block reads, and one more read takes the
// next window round the table: the second bulk text still reaches the caller whole, however many
// windows the door has opened before it. With one read more, a reused window once took the
// completion word's place and the door waited for ever.
TEST(HostLink, WindowsThatAFrameInFlightNamesAreNeverReused) {
    for (const char* reads : {"29", "30", "40"}) {
        Session s;
        const Result r = s.run({}, {}, test_door("link_probe"),
                               {"print:x", "writelong:1500", std::string("readblocks:") + reads, "readbig:1501",
                                "writelong:1500"});
        EXPECT_EQ(r.exit_code, 0) << reads << r.err;
        EXPECT_TRUE(r.transcript == "x\r" + letters(1500) + letters(1500))
            << reads << ": " << r.transcript.size() << " bytes, ending " << r.transcript.substr(r.transcript.size() - 8);
        EXPECT_EQ(count(s.activity_log(), "write=1500\n"), 2u) << reads << s.activity_log();
    }
}

// A user lookup names three buffers; a record buffer that has a window already, at the next
// window round the table, once had that window taken by the lookup's own length word, and the
// host was sent the length word for the record.
TEST(HostLink, AUserLookupKeepsTheWindowsItNames) {
    for (const char* reads : {"27", "28"}) {
        Session s;
        const Result r = s.run({}, {}, test_door("link_probe"),
                               {"readblocks:29", "readbig:2048", "readblocks:31", std::string("readblocks:") + reads,
                                "findbig:Sysop"});
        EXPECT_EQ(r.exit_code, 0) << reads << r.err;
        EXPECT_NE(r.transcript.find("find=1 name=Sysop\r"), std::string::npos) << reads << r.transcript;
    }
}

class StartedPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(symlink(test_door("started_program").c_str(), s.path("GAMES").c_str()), 0);
    }
    Result probe(const std::vector<std::string>& steps) { return s.run({}, {}, test_door("link_probe"), steps); }
    Session s;
};

// The door names the program as the kernel runs it: up to a space or a tab.
TEST_F(StartedPrograms, ATabEndsTheProgramNameOnBothSides) {
    const Result r = probe({"activity:PROBE", "run:GAMES\treport\tone"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("activity=GAMES args=[one]\r"), std::string::npos) << r.transcript;
    EXPECT_NE(s.activity_log().find("Starting door : GAMES\n"), std::string::npos) << s.activity_log();
}

// A program started by service 15 that never attaches leaves its door's go-ahead on queue 1; the
// host takes it back when the program ends, so the next start does not wait for it for ever.
TEST_F(StartedPrograms, AGoAheadThatNoProgramTookIsTakenBackWhenItsProgramEnds) {
    const Result r = probe({"run:GAMES chatter 0", "run:GAMES report", "start:GAMES chatter 0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("started node=1 task="), std::string::npos) << r.transcript;
    EXPECT_EQ(testsupport::count(r.transcript, "run="), 2u) << r.transcript;
    EXPECT_NE(r.transcript.find("start="), std::string::npos) << r.transcript;
    const std::string taken_back = "./GAMES ended without taking its go-ahead; the host takes it back from queue 1\n";
    // The first and the last program never attach; the one between takes its go-ahead.
    EXPECT_EQ(testsupport::count(s.activity_log(), taken_back), 2u) << s.activity_log();
}

// Queue 0 takes 1000 characters in a frame; a longer text for the screen goes by bulk, whole.
TEST(HostLink, ALongTextForTheScreenQueueGoesWhole) {
    Session s;
    const Result r = s.run({}, {}, test_door("link_probe"), {"writequeue:0:" + letters(1500)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.transcript == letters(1500)) << r.transcript.size();
    EXPECT_NE(s.activity_log().find("write_queue=1500\n"), std::string::npos) << s.activity_log();
}

}  // namespace
}  // namespace session
