#include "door/app/account_update.h"

#include "wire/host_contract.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"

namespace app {

namespace ur = contract::user_record;

namespace {

// The record's flag words, in the order of the entry's flag masks.
constexpr size_t kFlagWords[kFlagMaskCount] = {
    ur::kFlags1, ur::kFlags2, ur::kFlags3, ur::kFlags4,
    ur::kFlags5, ur::kFlags6, ur::kFlags7, ur::kFlags8,
};

void apply_mask_at(uint8_t* record, size_t offset, const char* mask) {
    contract::store_u32(record + offset, apply_flag_mask(mask, contract::load_u32(record + offset)));
}

void add_u32_at(uint8_t* record, size_t offset, int32_t amount) {
    contract::store_u32(record + offset,
                        contract::load_u32(record + offset) + static_cast<uint32_t>(amount));
}

}  // namespace

uint32_t apply_flag_mask(const char* mask, uint32_t old) {
    uint32_t result = 0;
    uint32_t bit = 1;
    for (const char* at = mask; *at >= '0' && *at <= '9'; ++at) {
        if (*at == '2') {
            result |= old & bit;
        } else if (*at == '1') {
            result |= bit;
        }
        bit <<= 1;  // 0 after the 32nd character: later digits change nothing
    }
    return result;
}

void apply_entry_to_record(const CallEntry& entry, uint8_t* record, calendar::DayNumber today) {
    add_u32_at(record, ur::kCredits, entry.credits);
    contract::store_u16(record + ur::kWord1, static_cast<uint16_t>(entry.word_1));
    contract::store_u16(record + ur::kWord2, static_cast<uint16_t>(entry.word_2));

    // A lapsed membership starts again from today; a running one is extended. Both modulo
    // 65536, with a signed number of days.
    const uint16_t expiry = contract::load_u16(record + ur::kExpiryDay);
    const uint16_t base = expiry < today ? today : expiry;
    contract::store_u16(record + ur::kExpiryDay, static_cast<uint16_t>(base + entry.days));

    if (entry.level != -1) contract::store_u16(record + ur::kLevel, static_cast<uint16_t>(entry.level));

    for (int i = 0; i < kFlagMaskCount; ++i) apply_mask_at(record, kFlagWords[i], entry.flag_masks[i]);
    apply_mask_at(record, ur::kShortFlags, entry.short_mask);

    add_u32_at(record, ur::kAmount, entry.amount);
    contract::store_u16(record + ur::kResetWord, 0);
}

// The live record changes first, so the changes hold whatever the host does with the store.
void apply_call_entry(int index) {
    if (index < 0 || index > 1) return;
    uint8_t* record = host::caller_record_bytes();
    if (record == nullptr) return;
    calendar::DateStamp today;
    calendar::today_stamp(today);
    apply_entry_to_record(config.entries[index], record, today.day_number);
    if (host::store_user_record(record) == host::StoreResult::kNotWritten) {
        host::door_print("Error on account update\r");
    }
}

}  // namespace app
