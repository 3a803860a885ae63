// The layout of tollex.tot: the whole file is this one record, little-endian as the host's own
// records are. The door reads and writes it (door/app/redemption_totals.cpp); `marrick-sim check`
// reads its grand total to weigh it against the log's lines.
#pragma once

#include <cstddef>

namespace contract::totals {

constexpr size_t kLastDayOfYear = 0;  // s16: 0 = 1 January, up to 365
constexpr size_t kLastMonth = 2;      // s16: 1 to 12; 0 in a record never written
constexpr size_t kToday = 4;          // u16
constexpr size_t kYesterday = 6;      // u16
constexpr size_t kThisMonth = 8;      // u16
constexpr size_t kGrandTotal = 10;    // u32
constexpr size_t kSize = 14;

static_assert(kGrandTotal + 4 == kSize, "the grand total ends the record");

}  // namespace contract::totals
