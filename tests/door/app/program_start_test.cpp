/*
 * Tests how command line arguments become start settings and how the host's version text picks two
 * values. The command line tests pass their arguments through read_args and check the variant and
 * path left in a fresh StartSettings. The version test works on global link state and a fake
 * machine, so each case resets both, then sets the reply and queues the go-ahead before it
 * attaches and asks for the version.
 */
#include "door/app/program_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "door/app/main_menu.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "tests/door/support/fake_machine.h"

namespace app {
namespace {

bool read_args(const std::vector<std::string>& args, StartSettings& out) {
    // The first element takes the program name's place, so the cases list only real arguments. The
    // pointers borrow from args, which outlives the call.
    std::vector<const char*> argv = {"paywick"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return read_command_line(static_cast<int>(argv.size()), argv.data(), out);
}

TEST(CommandLine, SwitchAndPaths) {
    struct Case {
        std::vector<std::string> args;
        ServiceVariant variant;
        // A null path stands for 255 times 'p', the longest path that is accepted.
        const char* path;
    };
    const Case kCases[] = {
        {{}, ServiceVariant::Harrowby, ""},
        {{"/vorn"}, ServiceVariant::Vorn, ""},
        {{"/VORN"}, ServiceVariant::Vorn, ""},
        {{"/Vorn"}, ServiceVariant::Vorn, ""},
        {{"/vorn2"}, ServiceVariant::Harrowby, "/vorn2"},
        {{"vorn"}, ServiceVariant::Harrowby, "vorn"},
        {{"a.cfg", "b.cfg"}, ServiceVariant::Harrowby, "a.cfg"},
        {{"b.cfg", "/vOrN", "a.cfg"}, ServiceVariant::Vorn, "b.cfg"},
        {{std::string(255, 'p')}, ServiceVariant::Harrowby, nullptr},  // whole
    };
    for (const Case& c : kCases) {
        StartSettings s;
        EXPECT_TRUE(read_args(c.args, s));
        EXPECT_EQ(s.variant, c.variant);
        EXPECT_EQ(std::string(s.config_path), c.path != nullptr ? c.path : std::string(255, 'p'));
    }
}

TEST(CommandLine, AnOverlongPathThatStaysIsRefusedNotCut) {
    for (const auto& args : {std::vector<std::string>{std::string(256, 'p')},
                             std::vector<std::string>{std::string(300, 'p'), "a.cfg", "/vorn"},
                             std::vector<std::string>{"/vorn", std::string(256, 'p'), "a.cfg"}}) {
        StartSettings s;
        EXPECT_FALSE(read_args(args, s));
        // A refusal leaves nothing half applied: in the third case /vorn comes before the overlong
        // path, yet the variant is unchanged.
        EXPECT_EQ(s.variant, ServiceVariant::Harrowby);
        EXPECT_STREQ(s.config_path, "");
    }
}

// An overlong argument that a path to its left replaces is never opened, so it is no reason to
// refuse the start.
TEST(CommandLine, AnOverlongArgumentThatDoesNotStayIsHarmless) {
    StartSettings s;
    EXPECT_TRUE(read_args({"a.cfg", std::string(300, 'p'), "/vorn"}, s));
    EXPECT_EQ(s.variant, ServiceVariant::Vorn);
    EXPECT_STREQ(s.config_path, "a.cfg");
}

// Text is compared character by character: "10.00" counts as older than "6.65" because '1' sorts
// before '6'. "6.655" sorts after "6.65" but before "6.66", so it is not an old host and still
// gets 13.
TEST(HostSettings, VersionComparisonsAreByteOrder) {
    struct Case {
        const char* version;
        bool old_host;
        int mask_length;
    };
    constexpr Case kCases[] = {
        {"6.64", true, 13},  {"6.65", false, 13}, {"6.66", false, 14}, {"7.05", false, 14},
        {"10.00", true, 13}, {"5.9", true, 13},   {"6.6", true, 13},   {"6.655", false, 13},
    };
    for (const Case& c : kCases) {
        platform::reset_door_state();
        fake::machine.reset();
        fake::machine.version_reply = c.version;
        fake::machine.push_go_ahead();
        host::door_attach();
        // Starts from the opposite of the expected value, so the check passes only if the flag is
        // really set.
        host::link.old_host = !c.old_host;
        char version[contract::kVersionTextMax + 1];
        host::door_host_version(version);
        EXPECT_EQ(host::link.old_host, c.old_host) << c.version;
        EXPECT_EQ(mask_length_for(c.version), c.mask_length) << c.version;
    }
}

}  // namespace
}  // namespace app
