// The redemption totals that all nodes share in tollex.tot, and option H (manager only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wire/totals_file.h"

namespace app {

// The whole of tollex.tot. The record holds no year: the counters follow the calendar by the
// day of the year and the month alone.
struct RedemptionTotals {
    int16_t last_day_of_year = 0;  // 0 = 1 January
    int16_t last_month = 0;        // 1 to 12; 0 in a record never written
    uint16_t today = 0;
    uint16_t yesterday = 0;
    uint16_t this_month = 0;
    uint32_t grand_total = 0;
};

// tollex.tot's length in bytes: the one record.
constexpr size_t kTotalsFileSize = contract::totals::kSize;

// The record as the file's bytes hold it (kTotalsFileSize of them), and back.
RedemptionTotals totals_from_bytes(const uint8_t* bytes);
void totals_to_bytes(const RedemptionTotals& totals, uint8_t* bytes);

// Brings the counters to the day and month of `start` (the door's start time).
void roll_over_totals(RedemptionTotals& totals, const std::tm& start);

// Counts one accepted redemption in tollex.tot. The caller holds the kernel lock, and this shows
// nothing; false when the count is lost (the file held by another program, unreadable or full).
bool count_redemption_in_lock();
// What the caller is told of a lost count, once the lock is given back.
void tell_count_lost();
// Both of them: the count under a lock of its own, then the caller told of a lost count.
void count_redemption();

// Shows the totals as of the door's start date; never changes the file.
void show_totals();

}  // namespace app
