// The redemption totals that all nodes share in tollex.tot, and option H (manager only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/totals_file.h"

namespace app {

// tollex.tot's length in bytes: the one record.
constexpr size_t kTotalsFileSize = contract::totals::kSize;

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
