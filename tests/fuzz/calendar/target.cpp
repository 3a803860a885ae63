// The calendar's conversions over any values: date stamps never leave their 16 bytes, and every
// date the host can store has the day number that the host's rule gives it.
//
// Input: year, month, day, hour and minute words.
#include <cstring>

#include "door/calendar/calendar.h"
#include "fuzz_input.h"

namespace {

using calendar::DateStamp;

// Days from 1 January 1900 by the host's rule: a 29 February in every fourth year from 1900.
unsigned days_before(int year_index, int month) {
    static constexpr unsigned kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const unsigned leap = year_index % 4 == 0 && month > 2 ? 1 : 0;
    return 365u * static_cast<unsigned>(year_index) + static_cast<unsigned>(year_index + 3) / 4 + kBefore[month - 1] + leap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);

    // Any fields at all print within the text, and name the host's day where it has one.
    DateStamp fields;
    fields.year = input.word();
    fields.month = input.word();
    fields.day = input.word();
    fields.hour = input.word();
    fields.minute = input.word();
    calendar::day_number_of(fields);
    calendar::stamp_text(fields);
    FUZZ_CHECK(std::memchr(fields.text, '\0', sizeof fields.text) != nullptr);
    const int index = fields.year >= 1900 ? fields.year - 1900 : fields.year;
    calendar::DayNumber expected = 0;
    if (index <= calendar::kLastYear - 1900 && fields.month >= 1 && fields.month <= 12) {
        expected = static_cast<calendar::DayNumber>(days_before(index, fields.month) + fields.day);
    }
    FUZZ_CHECK(fields.day_number == expected);
    return 0;
}
