#include "app/account_update.h"

#include <cstring>

#include "host/host_contract.h"
#include "host/record_request.h"
#include "host/terminal.h"
#include "platform/far.h"

namespace app {

namespace ur = contract::user_record;
namespace rr = contract::record_request;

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
// The host reads the stored record by name (operation 5) before it accepts a write
// (operation 3) with the same key and buffers.
void apply_call_entry(int index) {
    if (index < 0 || index > 1) return;
    uint8_t* record = host::caller_record_bytes();
    if (record == nullptr) return;
    calendar::DateStamp today;
    calendar::today_stamp(today);
    apply_entry_to_record(config.entries[index], record, today.day_number);

    host::RecordStore& store = host::record_store;
    contract::store_u16(store.record_length, static_cast<uint16_t>(ur::kSize));
    // The name field need not end within its 32 bytes: at most 31 characters and the zero.
    uint8_t* key_name = store.record_key + rr::kKeyName;
    std::memset(key_name, 0, ur::kUserNameSize);
    for (size_t i = 0; i < ur::kUserNameSize - 1 && record[ur::kUserName + i] != 0; ++i) {
        key_name[i] = record[ur::kUserName + i];
    }

    const platform::FarAddress data = platform::far_of(store.record_buffer, sizeof store.record_buffer);
    const platform::FarAddress length = platform::far_of(store.record_length, sizeof store.record_length);
    const platform::FarAddress key = platform::far_of(store.record_key, sizeof store.record_key);
    if (host::door_file_request(rr::kOperationRead, rr::kFileUsers, data, length, key, 0) !=
        rr::kResultDone) {
        return;
    }
    std::memcpy(store.record_buffer, record, ur::kSize);
    if (host::door_file_request(rr::kOperationWrite, rr::kFileUsers, data, length, key, 0) !=
        rr::kResultDone) {
        host::door_print("Error on account update\r");
    }
}

}  // namespace app
