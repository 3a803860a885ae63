// The door's own flows through the fake machine: call entry selection, the account store, and
// the start with its menu. The same paths through the real host are session tests.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "door/app/account_update.h"
#include "door/app/call_entry_selection.h"
#include "door/app/main_menu.h"
#include "door/app/program_start.h"
#include "door/app/service_config.h"
#include "door/app/start_settings.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "tests/door/support/door_fixture.h"

namespace app {
namespace {

namespace ur = contract::user_record;
namespace rr = contract::record_request;

class DoorFlow : public host_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The caller types each scripted line when the door waits for one.
        machine.on_receive_empty = [this](uint16_t queue) {
            if (queue != machine.input_queue || script.empty()) return false;
            machine.type_line(script.front());
            script.pop_front();
            return true;
        };
    }

    uint8_t* caller() { return machine.user_record(machine.node); }

    void two_entries() {
        config.entry_count = 2;
        std::strcpy(config.entries[0].description, "Ten minutes");
        std::strcpy(config.entries[1].description, "Half an hour");
    }

    std::deque<std::string> script;
};

const std::string kList = "Select call entry:\r1. Ten minutes\r2. Half an hour\rPick ('q' to quit): ";

TEST_F(DoorFlow, SelectionAsksAgainUntilOneOrTwo) {
    attach();
    two_entries();
    script = {"quit", "3", std::string(11, ' ') + "1", "", "2 please"};
    EXPECT_EQ(select_call_entry(), 1);
    EXPECT_EQ(machine.screen, kList + kList + kList + kList + kList + "Picked: Half an hour\r");
    EXPECT_TRUE(script.empty());

    for (const char* quit : {"q", "Q"}) {
        machine.screen.clear();
        script = {quit};
        EXPECT_EQ(select_call_entry(), -1);
        EXPECT_EQ(machine.screen, kList);
    }
}

TEST_F(DoorFlow, SelectionWithoutTwoEntriesAsksNothing) {
    attach();
    for (int count : {0, 1, 3}) {
        config.entry_count = static_cast<int16_t>(count);
        script = {"2"};
        EXPECT_EQ(select_call_entry(), 0);
        EXPECT_EQ(machine.screen, "");
        EXPECT_EQ(script.size(), 1u);
    }
}

class AccountStore : public DoorFlow {
protected:
    void SetUp() override {
        DoorFlow::SetUp();
        attach();
        std::memcpy(caller() + ur::kUserName, "Cal Caller", 11);
        contract::store_u16(caller() + ur::kExpiryDay, 100);
        config.entries[1].credits = 250;
        config.entries[1].days = 30;
        config.entries[1].level = -1;
        std::strcpy(config.entries[1].flag_masks[5], std::string(32, '2').c_str());
        machine.set_clock(1993, 1, 1, 10, 0, 0);  // day 33970
        machine.on_record = [this](fake::RecordCall& call) -> uint16_t {
            calls.push_back(call);
            if (call.operation == rr::kOperationWrite) {
                stored.assign(call.data, call.data + call.length);
                return write_result;
            }
            return read_result;
        };
    }

    std::vector<fake::RecordCall> calls;
    std::vector<uint8_t> stored;
    uint16_t read_result = 1;
    uint16_t write_result = 1;
};

TEST_F(AccountStore, ReadsThenStoresTheChangedRecordByName) {
    apply_call_entry(1);
    EXPECT_EQ(contract::load_u32(caller() + ur::kCredits), 250u);
    EXPECT_EQ(contract::load_u16(caller() + ur::kExpiryDay), 34000);  // from today: 33970 + 30
    ASSERT_EQ(calls.size(), 2u);
    for (const fake::RecordCall& call : calls) {
        EXPECT_EQ(call.file, rr::kFileUsers);
        EXPECT_EQ(call.key_name, "Cal Caller");
        EXPECT_EQ(call.length, ur::kSize);
        EXPECT_EQ(call.key_number, 0);
    }
    EXPECT_EQ(calls[0].operation, rr::kOperationRead);
    EXPECT_EQ(calls[1].operation, rr::kOperationWrite);
    ASSERT_EQ(stored.size(), ur::kSize);
    EXPECT_EQ(std::memcmp(stored.data(), caller(), ur::kSize), 0);
    EXPECT_EQ(machine.screen, "");
}

TEST_F(AccountStore, RefusalsKeepTheLiveChanges) {
    read_result = 0;
    apply_call_entry(1);
    EXPECT_EQ(calls.size(), 1u);  // no store without the read
    EXPECT_EQ(machine.screen, "");
    EXPECT_EQ(contract::load_u32(caller() + ur::kCredits), 250u);

    calls.clear();
    read_result = 1;
    write_result = 0;
    apply_call_entry(1);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(machine.screen, "Error on account update\r");
    EXPECT_EQ(contract::load_u32(caller() + ur::kCredits), 500u);
}

TEST_F(AccountStore, AFullNameFieldMakesAKeyOfThirtyOneCharacters) {
    std::memset(caller() + ur::kUserName, 'N', ur::kUserNameSize);
    apply_call_entry(1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].key_name, std::string(31, 'N'));
}

// ---- The start and the menu ----------------------------------------------------------------

const std::string kBanner =
    "\r\r\r"
    "         Paywick V1.7 for Harrowby\r"
    "         Marrick BBS 7.05. Door written for Marrick 7.05\x1b[0m\r\r"
    "            \x1b[1;34mI) ... Information\r"
    "            R) ... Redeem a Code\r"
    "\r            X) ... Exit\r\r"
    "                Enter Option: \x1b[1;37m";

class Start : public DoorFlow {
protected:
    void SetUp() override {
        DoorFlow::SetUp();
        machine.push_go_ahead();
        std::strcpy(settings.config_path, "/nonexistent-paywick-dir/tollex.cfg");
    }

    int run() {
        return exit_code([] {
            start_door();
            main_menu();
        });
    }
};

const std::string kInfoHeading =
    "                \x1b[1;34mIntroducing the Linvara Service\r"
    "                Brought to you by Brantwell\r"
    "                Service by Harrowby Technologies, Inc.\r"
    "                    \x1b[1;31m<Please Read the Following>\r";

TEST_F(Start, DefaultsClearScreenMenuAndFarewell) {
    machine.set_clock(1994, 3, 7, 14, 5, 9);
    script = {"", "info", "i", "Xit"};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(machine.screen,
              "Using defaults....file '/nonexistent-paywick-dir/tollex.cfg' not found\r"
              "\x1b[2J\r" +
                  kBanner + kBanner + kBanner + kInfoHeading +
                  "\x1b[1;31mHelp file 'tollex.txt' not found.\r" + kBanner +
                  "Thank you for using the Paywick.\r");
    EXPECT_STREQ(config.system_name, "???");
    EXPECT_FALSE(settings.is_manager);
    EXPECT_FALSE(host::link.old_host);
    EXPECT_EQ(settings.mask_length, 14);
    EXPECT_EQ(settings.start_time.tm_year, 94);
    EXPECT_EQ(settings.start_time.tm_mon, 2);
    EXPECT_EQ(settings.start_time.tm_mday, 7);
    EXPECT_EQ(settings.start_time.tm_hour, 14);
    EXPECT_EQ(settings.start_time.tm_min, 5);
}

TEST_F(Start, ManagerSeesTwoMoreOptionsOnAnOldHost) {
    machine.version_reply = "6.64";
    settings.variant = ServiceVariant::Vorn;
    contract::store_u32(caller() + ur::kFlags6, ur::kManagerBit);
    script = {"exit", "x"};
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(settings.is_manager);
    EXPECT_TRUE(host::link.old_host);
    EXPECT_EQ(settings.mask_length, 13);
    EXPECT_EQ(std::string(config.entries[0].short_mask), std::string(13, '2'));
    const std::string banner =
        "\r\r\r"
        "         Paywick V1.7 for VORN\r"
        "         Marrick BBS 6.64. Door written for Marrick 7.05\x1b[0m\r\r"
        "            \x1b[1;34mI) ... Information\r"
        "            R) ... Redeem a Code\r"
        "            H) ... How many redeemed codes\r"
        "            S) ... Search for redeemed codes\r"
        "\r            X) ... Exit\r\r"
        "                Enter Option: \x1b[1;37m";
    EXPECT_EQ(machine.screen,
              "Using defaults....file '/nonexistent-paywick-dir/tollex.cfg' not found\r"
              "\x1b[2J\r" +
                  banner + banner + "Thank you for using the Paywick.\r");
}

// A door run leaves its mark on every layer's state (the host's version rules, the variant, the
// manager, the loaded configuration, the menu's answer); after reset_door_state the next run
// must meet none of it.
TEST_F(Start, AfterAResetTheNextRunMeetsNothingOfTheLast) {
    const auto plain_run = [this] {
        script = {"q", "X"};
        EXPECT_EQ(run(), 0);
        return machine.screen;
    };
    // What every case starts with: the door's state reset, a fresh machine, the go-ahead.
    const auto start_again = [this] { SetUp(); };
    const std::string fresh = plain_run();

    start_again();
    machine.version_reply = "6.64";
    settings.variant = ServiceVariant::Vorn;
    contract::store_u32(caller() + ur::kFlags6, ur::kManagerBit);
    script = {"exit", "x"};
    EXPECT_EQ(run(), 0);
    ASSERT_TRUE(host::link.old_host);

    start_again();
    EXPECT_EQ(plain_run(), fresh);
    EXPECT_FALSE(host::link.old_host);
    EXPECT_FALSE(settings.is_manager);
    EXPECT_EQ(settings.mask_length, 14);
}

TEST_F(Start, NoVersionEndsSilently) {
    machine.version_reply = std::string();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(machine.screen, "");
}

}  // namespace
}  // namespace app
