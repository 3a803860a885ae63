#include "app/program_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_menu.h"
#include "host/host_contract.h"

namespace app {
namespace {

bool read_args(const std::vector<std::string>& args, StartSettings& out) {
    std::vector<const char*> argv = {"paywick"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return read_command_line(static_cast<int>(argv.size()), argv.data(), out);
}

TEST(CommandLine, SwitchAndPaths) {
    struct Case {
        std::vector<std::string> args;
        ServiceVariant variant;
        const char* path;
    };
    // The switch counts in any case and any position, but only as a whole word: "/vorn2" is taken
    // as a path. Of several paths the leftmost stays, so b.cfg wins over a.cfg.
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
        // A null path stands for the 255-character case, the longest path that is kept.
        EXPECT_EQ(std::string(s.config_path), c.path != nullptr ? c.path : std::string(255, 'p'));
    }
}

TEST(CommandLine, AnOverlongPathThatStaysIsRefusedNotCut) {
    for (const auto& args : {std::vector<std::string>{std::string(256, 'p')},
                             std::vector<std::string>{std::string(300, 'p'), "a.cfg", "/vorn"},
                             std::vector<std::string>{"/vorn", std::string(256, 'p'), "a.cfg"}}) {
        StartSettings s;
        EXPECT_FALSE(read_args(args, s));
        // A refusal leaves the settings untouched, even where "/vorn" came before the overlong
        // path.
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
        bool old_host = !c.old_host;
        int mask_length = 0;
        derive_host_settings(c.version, old_host, mask_length);
        EXPECT_EQ(old_host, c.old_host) << c.version;
        EXPECT_EQ(mask_length, c.mask_length) << c.version;
    }
}

TEST(StartTime, FromTheDosClock) {
    const std::tm tm = local_time_of(platform::DosDate{2024, 3, 1, 5}, platform::DosTime{23, 59, 58, 99});
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 58);
    EXPECT_EQ(tm.tm_wday, 5);
    EXPECT_EQ(tm.tm_yday, 60);
    EXPECT_EQ(local_time_of(platform::DosDate{2100, 3, 1, 1}, {}).tm_yday, 59);
    EXPECT_EQ(local_time_of(platform::DosDate{1994, 12, 31, 6}, {}).tm_yday, 364);
}

TEST(Manager, ByNameOrByTheManagerBit) {
    namespace ur = contract::user_record;
    struct Case {
        const char* manager_name;
        std::string user_name;
        bool manager_bit;
        bool manager;
    };
    const Case kCases[] = {
        {"Ann Sysop", "ann SYSOP", false, true},
        {"Ann Sysop", "Ann Sysop2", false, false},
        {"Ann Sysop", "Ann", false, false},
        {"Ann Sysop", "Bob", true, true},
        {"", "Bob", true, true},
        {"", "", false, false},  // an empty manager name names nobody
        {"", "Bob", false, false},
        // A name field that fills its 32 bytes counts with its first 31 characters.
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::string(31, 'a') + "b", false, true},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::string(32, 'a'), false, false},
    };
    for (const Case& c : kCases) {
        ServiceConfig service;
        std::strcpy(service.manager_name, c.manager_name);
        std::array<uint8_t, ur::kSize> record{};
        std::memcpy(record.data() + ur::kUserName, c.user_name.data(),
                    std::min(c.user_name.size(), ur::kUserNameSize));
        record[ur::kUserNameSize] = 'z';  // the byte after the name field is not part of it
        // Every other bit of flags_6 set: only 20h counts.
        contract::store_u32(record.data() + ur::kFlags6, c.manager_bit ? 0xFFFFFFFFu : ~ur::kManagerBit);
        EXPECT_EQ(caller_is_manager(service, record.data()), c.manager)
            << c.manager_name << " / " << c.user_name;
    }
}

TEST(MainMenu, ChoiceOfAnAnswer) {
    struct Case {
        const char* answer;
        bool is_manager;
        MenuChoice choice;
    };
    constexpr Case kCases[] = {
        {"x", false, MenuChoice::Leave},       {"X", false, MenuChoice::Leave},
        {"xyz", false, MenuChoice::Leave},     {"Xit", true, MenuChoice::Leave},
        {"exit", false, MenuChoice::Nothing},  {"", false, MenuChoice::Nothing},
        {"i", false, MenuChoice::Information}, {"I", false, MenuChoice::Information},
        {"i ", false, MenuChoice::Nothing},    {"info", false, MenuChoice::Nothing},
        {"r", false, MenuChoice::Redeem},      {"R", true, MenuChoice::Redeem},
        {"h", false, MenuChoice::Nothing},     {"S", false, MenuChoice::Nothing},
        {"h", true, MenuChoice::Totals},       {"S", true, MenuChoice::Search},
        {" x", false, MenuChoice::Nothing},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(menu_choice(c.answer, c.is_manager), c.choice) << c.answer << " " << c.is_manager;
    }
}

}  // namespace
}  // namespace app
