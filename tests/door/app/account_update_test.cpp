#include "door/app/account_update.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "wire/host_contract.h"

namespace app {
namespace {

namespace ur = contract::user_record;
using contract::load_s16;
using contract::load_s32;
using contract::load_u16;
using contract::load_u32;
using contract::store_u16;
using contract::store_u32;

TEST(FlagMask, AppliesBitByBit) {
    struct Case {
        std::string mask;
        uint32_t old;
        uint32_t result;
    };
    const Case kCases[] = {
        {"1", 0xFFFFFFFFu, 1},
        {"2222", 0xFFFFFFFFu, 0x0F},
        {std::string(32, '2'), 0x89ABCDEFu, 0x89ABCDEFu},
        {"", 0x1234, 0},
        {"0\n", 0xFFFFFFFFu, 0},
        {"21", 5, 3},
        {"12a1", 0xFFFFFFFFu, 3},
        {"3", 1, 0},
        {std::string(33, '1'), 0, 0xFFFFFFFFu},
        {"0001", 0, 8},
        {"2222\n", 0xFFFFFFFFu, 0x0F},  // a mask that kept its line feed stops there
        {std::string(31, '2') + "1" + "0", 0x12345678u, 0x92345678u},
    };
    for (const Case& c : kCases) EXPECT_EQ(apply_flag_mask(c.mask.c_str(), c.old), c.result) << c.mask;
}

class AccountUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // A pattern in every byte, so that a write outside the fields shows.
        for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
        std::memcpy(record.data(), "Cal Caller", 11);
        original = record;

        entry.credits = 500;
        entry.amount = 25;
        entry.word_1 = -3;
        entry.word_2 = 1234;
        entry.days = 30;
        entry.level = 40;
        const char* masks[kFlagMaskCount] = {"1", "0", "2222", "", "12", "21", "111", "0001"};
        for (int i = 0; i < kFlagMaskCount; ++i) std::strcpy(entry.flag_masks[i], masks[i]);
        std::strcpy(entry.short_mask, "11\n");
    }

    uint16_t expiry() const { return load_u16(record.data() + ur::kExpiryDay); }

    std::array<uint8_t, ur::kSize> record{};
    std::array<uint8_t, ur::kSize> original{};
    CallEntry entry;
};

TEST_F(AccountUpdate, ChangesTheFieldsAndNothingElse) {
    store_u32(record.data() + ur::kFlags3, 0xFFFFFFFFu);
    store_u32(record.data() + ur::kFlags6, 0x00000021u);
    store_u16(record.data() + ur::kExpiryDay, 33000);
    original = record;
    apply_entry_to_record(entry, record.data(), 33970);

    const uint8_t* r = record.data();
    const uint8_t* o = original.data();
    EXPECT_EQ(load_u32(r + ur::kCredits), load_u32(o + ur::kCredits) + 500);
    EXPECT_EQ(load_u32(r + ur::kAmount), load_u32(o + ur::kAmount) + 25);
    EXPECT_EQ(load_s16(r + ur::kWord1), -3);
    EXPECT_EQ(load_s16(r + ur::kWord2), 1234);
    EXPECT_EQ(load_s16(r + ur::kLevel), 40);
    EXPECT_EQ(expiry(), 34000);
    EXPECT_EQ(load_u16(r + ur::kResetWord), 0);
    EXPECT_EQ(load_u32(r + ur::kFlags1), 1u);
    EXPECT_EQ(load_u32(r + ur::kFlags2), 0u);
    EXPECT_EQ(load_u32(r + ur::kFlags3), 0x0Fu);
    EXPECT_EQ(load_u32(r + ur::kFlags4), 0u);
    EXPECT_EQ(load_u32(r + ur::kFlags5), apply_flag_mask("12", load_u32(o + ur::kFlags5)));
    EXPECT_EQ(load_u32(r + ur::kFlags6), 0x03u);  // the manager bit went with the mask
    EXPECT_EQ(load_u32(r + ur::kFlags7), 7u);
    EXPECT_EQ(load_u32(r + ur::kFlags8), 8u);
    EXPECT_EQ(load_u32(r + ur::kShortFlags), 3u);

    // Every other byte is the host's and stays as it was.
    struct Field {
        size_t offset;
        size_t width;
    };
    constexpr Field kChanged[] = {
        {ur::kCredits, 4}, {ur::kAmount, 4},   {ur::kWord1, 2},      {ur::kWord2, 2},
        {ur::kLevel, 2},   {ur::kExpiryDay, 2}, {ur::kResetWord, 2}, {ur::kShortFlags, 4},
        {ur::kFlags7, 4},  {478, 28},
    };
    for (size_t i = 0; i < record.size(); ++i) {
        bool changed = false;
        for (const Field& f : kChanged) changed = changed || (i >= f.offset && i < f.offset + f.width);
        if (!changed) {
            ASSERT_EQ(record[i], original[i]) << "byte " << i;
        }
    }
}

TEST_F(AccountUpdate, Membership) {
    struct Case {
        uint16_t stored;
        calendar::DayNumber today;
        int16_t days;
        uint16_t result;
    };
    constexpr Case kCases[] = {
        {33000, 33970, 30, 34000},   // expired: from today
        {34100, 33970, 30, 34130},   // running: extended
        {33970, 33970, 30, 34000},   // ends today: extended from today
        {0, 0, 30, 30},              // no DayNumber for today: always added to the stored day
        {34100, 0, 30, 34130},
        {34100, 33970, -200, 33900},  // may end before today
        {65530, 65000, 10, 4},       // modulo 65536
        {100, 200, -300, 65436},
    };
    for (const Case& c : kCases) {
        store_u16(record.data() + ur::kExpiryDay, c.stored);
        entry.days = c.days;
        apply_entry_to_record(entry, record.data(), c.today);
        EXPECT_EQ(expiry(), c.result) << c.stored << " " << c.today << " " << c.days;
    }
}

TEST_F(AccountUpdate, LevelMinusOneKeepsTheLevelAndZeroSetsIt) {
    store_u16(record.data() + ur::kLevel, 55);
    entry.level = -1;
    apply_entry_to_record(entry, record.data(), 33970);
    EXPECT_EQ(load_s16(record.data() + ur::kLevel), 55);
    entry.level = 0;
    apply_entry_to_record(entry, record.data(), 33970);
    EXPECT_EQ(load_s16(record.data() + ur::kLevel), 0);
}

TEST_F(AccountUpdate, CreditsAndAmountWrap) {
    store_u32(record.data() + ur::kCredits, 2147483647u);
    store_u32(record.data() + ur::kAmount, 0xFFFFFFFFu);
    entry.credits = 1;
    entry.amount = 2;
    apply_entry_to_record(entry, record.data(), 33970);
    EXPECT_EQ(load_s32(record.data() + ur::kCredits), INT32_MIN);
    EXPECT_EQ(load_s32(record.data() + ur::kAmount), 1);
}

TEST_F(AccountUpdate, SecondApplicationAddsAgainAndMasksHoldTheirWord) {
    store_u16(record.data() + ur::kExpiryDay, 34100);
    store_u32(record.data() + ur::kCredits, 100);
    store_u32(record.data() + ur::kAmount, 0);
    apply_entry_to_record(entry, record.data(), 33970);
    const std::array<uint8_t, ur::kSize> once = record;
    apply_entry_to_record(entry, record.data(), 33970);
    EXPECT_EQ(load_u32(record.data() + ur::kCredits), 1100u);
    EXPECT_EQ(load_u32(record.data() + ur::kAmount), 50u);
    EXPECT_EQ(expiry(), 34160);
    for (size_t offset = 478; offset < 506; ++offset) EXPECT_EQ(record[offset], once[offset]) << offset;
    EXPECT_EQ(load_u32(record.data() + ur::kShortFlags), load_u32(once.data() + ur::kShortFlags));
}

}  // namespace
}  // namespace app
