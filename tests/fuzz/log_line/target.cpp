// The log search's reading of redemption log lines and dates, over any bytes: the fields lie
// inside their line and within their rooms, a field is found again by searching for its own text
// in any letter case, every date text reads without fault and as it reads with blanks around it,
// and the range test selects exactly the dates from the beginning to the end whenever the
// beginning is not later. The search's reading in place is held to the plain rule: the line's
// bytes as raw read-ahead give the same line, the same fields and the same date as the file
// reader and log_fields give, and are left to the reader only when its rules must read them; the
// look for places where a typed text may stand passes over none.
//
// Input: a code length byte (low four bits), the line's length byte and bytes, a typed date's
// length byte and bytes, three dates as (year, month, day) words, then the reader's room (0: the
// search's own).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "door/app/log_line.h"
#include "fuzz_input.h"
#include "door/platform/dos_file.h"

namespace {

bool inside(const app::TextSpan& span, const std::string& line) {
    return span.text >= line.data() && span.text + span.length <= line.data() + line.size();
}

std::string text_of(const app::TextSpan& span) { return std::string(span.text, span.length); }

std::string flip_case(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool same_span(const app::TextSpan& a, const char* a_base, const app::TextSpan& b, const char* b_base) {
    return a.text - a_base == b.text - b_base && a.length == b.length;
}

bool same_date(const app::LogDate& a, const app::LogDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The date as the plain rule reads it, without the log's own form read at once.
app::LogDate plain_log_date(const app::TextSpan& field) {
    const app::DateParts parts = app::read_date_parts(field.text, field.length);
    return app::LogDate{parts.year, parts.month, parts.day};
}

// Whether the reader hands `raw` over as one whole line that the search reads as it stands.
bool plain_line_ahead(const std::string& raw, size_t room) {
    if (room < 2) return false;
    const size_t window = std::min(raw.size(), room);
    for (size_t k = 0; k < window; ++k) {
        if (raw[k] == 26 || raw[k] == '\0') return false;
        if (raw[k] != '\n') continue;
        const size_t kept = k > 0 && raw[k - 1] == '\r' ? k - 1 : k;
        return kept <= room - 2;
    }
    return false;
}

// take_raw_line against the reader (Ctrl-Z past lines, as the search opens the log) and
// log_fields.
void check_raw_line(const std::string& raw, size_t room, size_t code_length) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    app::RawLine line;
    const bool taken = app::take_raw_line(bytes, raw.size(), room, code_length, line);
    FUZZ_CHECK(taken == plain_line_ahead(raw, room));
    if (!taken) return;
    platform::DosFile file;
    platform::dos_open_memory(file, bytes, raw.size(), platform::FileMode::Text);
    file.ctrl_z_ends_line = true;
    std::string read(room, '\0');
    const size_t n = platform::dos_read_line(file, read.data(), room);
    const uint8_t* rest = nullptr;
    FUZZ_CHECK(platform::dos_look_ahead(file, rest) == raw.size() - line.taken);
    FUZZ_CHECK(n == std::strlen(read.c_str()) && n == line.length + 1 && read[line.length] == '\n');
    FUZZ_CHECK(line.text == raw.data() && std::memcmp(read.data(), line.text, line.length) == 0);
    const app::LogFields plain = app::log_fields(read.data(), line.length, code_length);
    FUZZ_CHECK(plain.complete == line.fields.complete);
    FUZZ_CHECK(same_span(plain.date, read.data(), line.fields.date, raw.data()));
    FUZZ_CHECK(same_span(plain.code, read.data(), line.fields.code, raw.data()));
    FUZZ_CHECK(same_span(plain.user, read.data(), line.fields.user, raw.data()));
}

// No place before the one next_possible_start gives holds a Ctrl-Z, a zero byte or the start
// of the typed text, letters folded, as far as the bytes reach.
void check_possible_start(const std::string& raw, size_t from, const std::string& typed) {
    if (typed.empty()) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    const size_t possible = app::next_possible_start(bytes, from, raw.size(), typed.data(), typed.size());
    FUZZ_CHECK(possible >= from && possible <= raw.size());
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = from; i < possible; ++i) {
        FUZZ_CHECK(raw[i] != 26 && raw[i] != '\0');
        bool starts = true;
        for (size_t k = 0; k < typed.size() && i + k < raw.size(); ++k) {
            if (fold(raw[i + k]) != fold(typed[k])) starts = false;
        }
        FUZZ_CHECK(!starts);
    }
}

app::LogDate date_from(fuzz::Input& input) {
    // Mostly ordinary dates, so that equal years and months are met; sometimes anything.
    const uint16_t year = input.word(), month = input.word(), day = input.word();
    if ((year & 0x8000) == 0) return app::LogDate{year % 130, month % 14, day % 33};
    return app::LogDate{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const size_t code_length = input.byte() & 0x0F;
    const std::string line = input.bytes(input.byte());
    std::string typed = input.bytes(input.byte());
    typed.resize(std::strlen(typed.c_str()));

    const app::LogFields fields = app::log_fields(line.data(), line.size(), code_length);
    FUZZ_CHECK(inside(fields.date, line) && inside(fields.code, line) && inside(fields.user, line));
    FUZZ_CHECK(fields.code.length <= code_length && fields.user.length <= app::kUserFieldRoom);
    FUZZ_CHECK(!fields.complete || std::count(line.begin(), line.end(), ':') >= 3);
    if (fields.complete) {
        // A field's own text, in either letter case, finds its line.
        const std::string code = text_of(fields.code);
        const std::string user = text_of(fields.user);
        if (code.find('\0') == std::string::npos) {
            FUZZ_CHECK(app::code_matches(fields, code.c_str(), code_length));
            FUZZ_CHECK(app::code_matches(fields, flip_case(code).c_str(), code_length));
        }
        if (user.find('\0') == std::string::npos) {
            FUZZ_CHECK(app::user_matches(fields, user.c_str()));
            FUZZ_CHECK(app::user_matches(fields, flip_case(user).c_str()));
        }
    } else {
        FUZZ_CHECK(!app::code_matches(fields, typed.c_str(), code_length));
        FUZZ_CHECK(!app::user_matches(fields, typed.c_str()));
    }
    if (app::code_matches(fields, typed.c_str(), code_length)) FUZZ_CHECK(typed.size() <= code_length);

    // Any date text reads, within its bytes.
    const app::LogDate from_line = app::log_date(fields.date);
    const app::LogDate from_typed = app::typed_date(typed.c_str());
    const app::DateParts parts = app::read_date_parts(typed.c_str(), typed.size());
    FUZZ_CHECK(parts.year_digits >= 0 && static_cast<size_t>(parts.year_digits) <= typed.size());
    // Blanks around a date change nothing.
    const std::string padded = " \t" + typed + "\t ";
    const app::DateParts padded_parts = app::read_date_parts(padded.c_str(), padded.size());
    FUZZ_CHECK(padded_parts.month == parts.month && padded_parts.day == parts.day &&
               padded_parts.year == parts.year && padded_parts.year_digits == parts.year_digits);
    (void)from_line;
    (void)from_typed;

    FUZZ_CHECK(same_date(from_line, plain_log_date(fields.date)));
    const app::TextSpan typed_span{typed.data(), typed.size()};
    FUZZ_CHECK(same_date(app::log_date(typed_span), plain_log_date(typed_span)));

    const app::LogDate begin = date_from(input);
    const app::LogDate end = date_from(input);
    const app::LogDate day = date_from(input);
    const uint8_t room = input.byte();
    check_raw_line(line, room == 0 ? 254 : room, code_length);
    check_possible_start(line, input.byte() % (line.size() + 1), typed);
    const auto key = [](const app::LogDate& d) { return std::make_tuple(d.year, d.month, d.day); };
    if (key(begin) <= key(end)) {
        FUZZ_CHECK(app::date_in_range(begin, end, day) == (key(begin) <= key(day) && key(day) <= key(end)));
    }

    std::string with_end = line;
    const size_t kept = app::drop_line_feed(with_end.data(), with_end.size());
    FUZZ_CHECK(kept == (line.empty() || line.back() != '\n' ? line.size() : line.size() - 1));
    return 0;
}
