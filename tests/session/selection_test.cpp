// Picking a call entry, as the information option asks for it.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

const std::string kList =
    "Select call entry:\r1. Gold tier\r2. Platinum tier\rPick ('q' to quit): ";

TEST(CallEntrySelection, TwoEntriesAskUntilAnAnswerPicksOne) {
    Session s;
    s.write("tollex.cfg", two_entry_config());
    // quit reads as 0, 3 is no entry, eleven blanks and 1 are cut to ten blanks: each shows the
    // list again; 2abc picks the second entry.
    const Result r = s.run({"I", "quit", "3", "           1", "2abc", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.transcript, kList), 4u);
    EXPECT_NE(r.transcript.find(kList + "Picked: Platinum tier\r"), std::string::npos);
    EXPECT_EQ(count(r.transcript, "Picked: "), 1u);
}

TEST(CallEntrySelection, QuitInEitherCaseReturnsToTheMenu) {
    for (const char* answer : {"q", "Q"}) {
        Session s;
        s.write("tollex.cfg", two_entry_config());
        const Result r = s.run({"i", answer, "X"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(count(r.transcript, kList), 1u) << answer;
        EXPECT_EQ(count(r.transcript, "Picked: "), 0u) << answer;
        EXPECT_NE(r.transcript.find(kList + "\r\r\r         Paywick V1.7"), std::string::npos)
            << answer;
    }
}

TEST(CallEntrySelection, OneEntryOrTheDefaultsAskNothing) {
    Session with_one;
    with_one.write("tollex.cfg", one_entry_config());
    Session with_defaults;
    for (Session* s : {&with_one, &with_defaults}) {
        const Result r = s->run({"I", "X"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(count(r.transcript, "Select call entry"), 0u);
        EXPECT_EQ(count(r.transcript, "Picked: "), 0u);
    }
}

}  // namespace
}  // namespace session
