// The strict host on program starts, completion frames and long text frames: each departure of
// the link door is a fault that ends it (and, with --strict, the run); a door that keeps to the
// contract is not faulted, and meets a start whose task is not yet known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_session.h"

namespace {

using testsupport::Result;
using testsupport::Session;
using testsupport::link_door;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class StrictLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(symlink(testsupport::test_door("started_program").c_str(), s.path("GAMES").c_str()), 0);
    }
    Session s;
};

TEST_F(StrictLink, StartsWithoutTheLockOrWithAnotherDxCompletionsOfAnotherTaskAndLongTextFramesAreFaults) {
    struct Case {
        std::vector<std::string> steps;
        std::string fault;
    };
    const Case cases[] = {
        {{"start:1:GAMES report"}, "service 15 while the door does not hold the kernel lock; the start is refused"},
        {{"lock", "start:2:GAMES report"}, "service 15 with DX = 2 (1 expected); the start is refused"},
        {{"startcaptured:0:GAMES chatter 1"}, "service 22 with DX = 0 (1 expected); the start is refused"},
        {{"completionbad"}, "a completion frame names task 99, not the door's task 1"},
        {{"rawframe:1:0:" + std::string(1001, 'x')},
         "a type 1 frame carries a text of 1001 characters; the host takes at most 1000 (longer texts go by bulk)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> steps = {"attach"};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        steps.insert(steps.end(), {"print:after\\r", "exit:0"});
        const Result r = s.run({}, {}, link_door(), steps);
        EXPECT_EQ(r.exit_code, 65) << c.fault << ": " << r.err;
        EXPECT_TRUE(has(r.err, "marrick-sim: node 1: " + c.fault + "; the door is ended\n")) << c.fault << ": " << r.err;
        EXPECT_FALSE(has(r.transcript, "start=1")) << c.fault;
        EXPECT_FALSE(has(r.transcript, "after\r")) << c.fault;
    }
}

// Service 19 knows the task only after it has answered 0 once: a door's polling loop is run.
TEST_F(StrictLink, AStartedTaskIsNotYetKnownAtTheFirstAsking) {
    const Result r = s.run({}, {}, link_door(),
                           {"attach", "lock", "start:1:GAMES chatter 0", "started", "unlock", "startcaptured:1:NOSUCH",
                            "started", "exit:0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.transcript, "start=1\rstarted=0,2\r")) << r.transcript;
    EXPECT_TRUE(has(r.transcript, "start=1\rstarted=0,-1\r")) << r.transcript;
}

}  // namespace
