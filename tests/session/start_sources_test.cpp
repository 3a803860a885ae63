// What the door does at start with command-line paths and configuration sources that are not
// what they seem: an overlong argument that another replaces, a device, a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fixtures.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

TEST(DoorStart, AnOverlongArgumentThatAPathReplacesDoesNotStopTheStart) {
    Session s;
    s.write("night.cfg", one_entry_config());
    const Result r = s.run({"X"}, {}, "", {"night.cfg", std::string(300, 'p')});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript.find("Using defaults"), std::string::npos);
    EXPECT_NE(r.transcript.find("Thank you for using the Paywick.\r"), std::string::npos);
}

// A source that never ends, or that no one writes to, would keep the door at its configuration
// for ever; only a plain file is read, so each of these gives the defaults and the menu.
TEST(DoorStart, OnlyAPlainFileIsReadAsTheConfiguration) {
    Session s;
    ASSERT_EQ(mkfifo(s.path("tollex.cfg").c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), std::string("tollex.cfg"), s.dir()}) {
        const Result r = s.run({"X"}, {}, "", {path});
        EXPECT_EQ(r.exit_code, 0) << path << r.err;
        EXPECT_EQ(r.transcript.find("Using defaults....file '" + path + "' not found\r"), 0u)
            << path;
        EXPECT_NE(r.transcript.find("Thank you for using the Paywick.\r"), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace session
