// The calendar's conversions over any values: date stamps never leave their 16 bytes, every day
// number the host can store converts to a date and back to itself, and parse_day_number reads
// any text as scanf's "%d/%d/%d" does wherever scanf is defined.
//
// Input: a day number, two DOS packed words, year, month, day, hour and minute words, then the
// text to parse.
#include <cstdio>
#include <cstring>
#include <string>

#include "calendar/calendar.h"
#include "fuzz_input.h"

namespace {

using calendar::DateStamp;

void check_text(const DateStamp& stamp) {
    FUZZ_CHECK(std::memchr(stamp.text, '\0', sizeof stamp.text) != nullptr);
}

// Days from 1 January 1900 by the host's rule: a 29 February in every fourth year from 1900.
unsigned days_before(int year_index, int month) {
    static constexpr unsigned kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const unsigned leap = year_index % 4 == 0 && month > 2 ? 1 : 0;
    return 365u * static_cast<unsigned>(year_index) + static_cast<unsigned>(year_index + 3) / 4 + kBefore[month - 1] + leap;
}

// Every run of digits short enough that scanf's conversion stays within int.
bool numbers_fit_int(const std::string& text) {
    size_t run = 0;
    for (const char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 9) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);

    // A day number to a date and back.
    DateStamp stamp;
    stamp.day_number = input.word();
    stamp.packed_time = input.word();
    const DateStamp before = stamp;
    calendar::stamp_from_day_number(stamp);  // day 0 reads the fake machine's clock
    check_text(stamp);
    if (before.day_number != 0) {
        FUZZ_CHECK(stamp.year >= 1900 && stamp.year <= 2079);
        FUZZ_CHECK(stamp.month >= 1 && stamp.month <= 12 && stamp.day >= 1 && stamp.day <= 31);
        FUZZ_CHECK(stamp.hour == ((before.packed_time >> 7) & 0x1F) && stamp.minute == (before.packed_time & 0x3F));
        DateStamp back = stamp;
        calendar::day_number_of(back);
        FUZZ_CHECK(back.day_number == (stamp.year <= calendar::kLastYear ? before.day_number : 0));
    }

    // DOS packed words, and any fields at all, print within the text.
    DateStamp packed;
    packed.day_number = input.word();
    packed.packed_time = input.word();
    calendar::stamp_from_dos_packed(packed);
    check_text(packed);

    DateStamp fields;
    fields.year = input.word();
    fields.month = input.word();
    fields.day = input.word();
    fields.hour = input.word();
    fields.minute = input.word();
    calendar::day_number_of(fields);
    calendar::stamp_text(fields);
    check_text(fields);

    // parse_day_number against scanf, where scanf is defined.
    std::string text = input.rest();
    text.resize(std::strlen(text.c_str()));
    const calendar::DayNumber parsed = calendar::parse_day_number(text.c_str());
    if (numbers_fit_int(text)) {
        int month = 0, day = 0, year = 0;
        calendar::DayNumber expected = 0;
        if (std::sscanf(text.c_str(), "%d/%d/%d", &month, &day, &year) == 3) {
            const int index = year >= 1900 ? year - 1900 : year;
            if (index >= 0 && index <= calendar::kLastYear - 1900 && month >= 1 && month <= 12) {
                expected = static_cast<calendar::DayNumber>(days_before(index, month) + static_cast<unsigned>(day));
            }
        }
        FUZZ_CHECK(parsed == expected);
    }
    return 0;
}
