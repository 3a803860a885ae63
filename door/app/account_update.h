// What a redeemed code does to the caller's account record.
#pragma once

#include <cstdint>

#include "door/app/service_config.h"
#include "door/calendar/calendar.h"

namespace app {

// A FlagMask applied bit by bit, first character for bit 0: '1' sets, '2' keeps the old bit,
// any other digit clears; from the first character that is not a digit on, every bit is clear.
uint32_t apply_flag_mask(const char* mask, uint32_t old);

// The changes of one call entry to a UserRecord (620 bytes), with today's DayNumber (0 when the
// clock's year has no DayNumber): credits, words, membership, level, the nine flag words, amount
// and the reset word. No host call.
void apply_entry_to_record(const CallEntry& entry, uint8_t* record, calendar::DayNumber today);

// Applies the picked entry to the caller's live record in the host's table, then has the host
// store it. Tells the caller only when the store itself fails.
void apply_call_entry(int index);

}  // namespace app
