// The layout of tollex.tot: the whole file is this one record, little-endian as the host's own
// records are. The door reads and writes it (door/app/redemption_totals.cpp); `marrick-sim check`
// reads its grand total to weigh it against the log's lines, and the console shows its counters
// as the door's option H does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wire/civil_clock.h"
#include "wire/host_contract.h"

namespace contract::totals {

constexpr size_t kLastDayOfYear = 0;  // s16: 0 = 1 January, up to 365
constexpr size_t kLastMonth = 2;      // s16: 1 to 12; 0 in a record never written
constexpr size_t kToday = 4;          // u16
constexpr size_t kYesterday = 6;      // u16
constexpr size_t kThisMonth = 8;      // u16
constexpr size_t kGrandTotal = 10;    // u32
constexpr size_t kSize = 14;

static_assert(kGrandTotal + 4 == kSize, "the grand total ends the record");

// The whole record. It holds no year: the counters follow the calendar by the day of the year
// and the month alone.
struct Record {
    int16_t last_day_of_year = 0;  // 0 = 1 January
    int16_t last_month = 0;        // 1 to 12; 0 in a record never written
    uint16_t today = 0;
    uint16_t yesterday = 0;
    uint16_t this_month = 0;
    uint32_t grand_total = 0;
};

// The record as the file's kSize bytes hold it, and back.
inline Record from_bytes(const uint8_t* bytes) {
    Record t;
    t.last_day_of_year = load_s16(bytes + kLastDayOfYear);
    t.last_month = load_s16(bytes + kLastMonth);
    t.today = load_u16(bytes + kToday);
    t.yesterday = load_u16(bytes + kYesterday);
    t.this_month = load_u16(bytes + kThisMonth);
    t.grand_total = load_u32(bytes + kGrandTotal);
    return t;
}

inline void to_bytes(const Record& t, uint8_t* bytes) {
    store_u16(bytes + kLastDayOfYear, static_cast<uint16_t>(t.last_day_of_year));
    store_u16(bytes + kLastMonth, static_cast<uint16_t>(t.last_month));
    store_u16(bytes + kToday, t.today);
    store_u16(bytes + kYesterday, t.yesterday);
    store_u16(bytes + kThisMonth, t.this_month);
    store_u32(bytes + kGrandTotal, t.grand_total);
}

// Brings the counters to the day and month of `on` (the door's start time): the month rule
// first, then the day rule. The day after the last count is the next day of the year, or
// 1 January after the last day of the year before (364, or 365 after a leap year).
inline void roll_over(Record& t, const std::tm& on) {
    const int day = on.tm_yday;
    const int month = on.tm_mon + 1;
    if (t.last_month != month) {
        t.this_month = 0;
        t.last_month = static_cast<int16_t>(month);
    }
    if (t.last_day_of_year != day) {
        const int last_of_year_before = (wire::is_leap_year(on.tm_year + 1900 - 1) ? 366 : 365) - 1;
        const bool day_after = day - t.last_day_of_year == 1 ||
                               (day == 0 && t.last_day_of_year == last_of_year_before);
        t.yesterday = day_after ? t.today : 0;
        t.today = 0;
        t.last_day_of_year = static_cast<int16_t>(day);
    }
}

}  // namespace contract::totals
