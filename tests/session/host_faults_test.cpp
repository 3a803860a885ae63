// What the host's fault injections make the door meet: a receive answered "call again", and a
// port entry freed under the door before one of its outputs.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

// A receive answered -2 is asked again at once: the go-ahead (1st receive), the version reply
// (2nd) and the menu answer (3rd) each still arrive, and the session is the same as without.
TEST(HostFaults, AReceiveAnsweredCallAgainIsAskedAgain) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    const Result plain = s.run({"X"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    for (const int n : {1, 2, 3}) {
        const Result r = s.run({"X"}, {"--receive-busy", std::to_string(n)});
        EXPECT_EQ(r.exit_code, 0) << n << ": " << r.err;
        EXPECT_EQ(r.transcript, plain.transcript) << n;
    }
}

// A node whose port entry is no longer in use has no caller to write to: the door ends with 1
// before the output goes out, and the outputs before it all went out.
TEST(HostFaults, APortFreedBeforeAnOutputEndsTheDoorWithOne) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    const Result plain = s.run({"X"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    std::string shorter;
    for (const int n : {1, 2, 3}) {
        const Result r = s.run({"X"}, {"--port-free-at", std::to_string(n)});
        EXPECT_EQ(r.exit_code, 1) << n << ": " << r.err;
        EXPECT_EQ(plain.transcript.compare(0, r.transcript.size(), r.transcript), 0) << n;  // a beginning of it
        EXPECT_LT(r.transcript.size(), plain.transcript.size()) << n;
        if (n == 1) {
            EXPECT_EQ(r.transcript, "");
        } else {
            EXPECT_GT(r.transcript.size(), shorter.size()) << n;  // one output more each time
        }
        shorter = r.transcript;
    }
}

}  // namespace
}  // namespace session
