// Every answer reads the files afresh: the console is looked at now and then, and a door on
// another node may have appended a line a moment ago. Nothing is cached, so nothing can disagree
// with what check or the door's own screens say.
#include "sim/host/console_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "sim/base/json_text.h"
#include "sim/host/bbs_directory.h"
#include "sim/host/dos_paths.h"
#include "sim/host/log_search_rules.h"
#include "sim/host/records_check.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/redemption_records.h"
#include "sim/machine/user_store.h"
#include "sim/terminal/cp437.h"
#include "wire/host_contract.h"
#include "wire/totals_file.h"

namespace sim {

namespace {

namespace tt = contract::totals;

ConsoleAnswer refused(const std::string& why) { return ConsoleAnswer{400, json::error_object(why)}; }

// Text of the door's files as a browser shows it.
std::string door_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) out += cp437::to_utf8(static_cast<uint8_t>(c));
    return out;
}

// A query's text as the door would have it typed: CP437. Nothing when a character has no CP437
// byte, or is a control character no terminal line carries.
std::optional<std::string> typed_text(const std::string& utf8) {
    std::string out;
    cp437::Utf8Decoder decoder;
    for (const char c : utf8) {
        const int byte = decoder.feed(static_cast<uint8_t>(c));
        if (byte == cp437::Utf8Decoder::kPending) continue;
        if (byte == cp437::Utf8Decoder::kNone || byte < 32 || byte == 127) return std::nullopt;
        out += static_cast<char>(byte);
    }
    if (decoder.feed('x') != 'x') return std::nullopt;  // a character cut short at the end
    return out;
}

// ---- dates

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t day_number(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

CivilDate civil_date(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<int>(days - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    const int month = mp + (mp < 10 ? 3 : -9);
    return CivilDate{static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0), month, day};
}

// The years a date of the console may name: those the log's dates can hold, from 1900 (year 0
// of the log) to the DOS clock's last.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2099;

bool digits_at(const std::string& text, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

int number_at(const std::string& text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// "YYYY-MM-DD", or with `month_only` also "YYYY-MM" (its first day); a real date of the years
// above.
std::optional<CivilDate> read_date(const std::string& text, bool month_allowed) {
    const bool month_only = month_allowed && text.size() == 7;
    if (text.size() != 10 && !month_only) return std::nullopt;
    if (!digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2)) return std::nullopt;
    if (!month_only && (text[7] != '-' || !digits_at(text, 8, 2))) return std::nullopt;
    CivilDate date{number_at(text, 0, 4), number_at(text, 5, 2), month_only ? 1 : number_at(text, 8, 2)};
    if (date.year < kFirstYear || date.year > kLastYear || date.month < 1 || date.month > 12) return std::nullopt;
    if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return std::nullopt;
    return date;
}

std::string date_text(const CivilDate& d, bool with_day) {
    char text[40];  // room for any three ints (11 characters each), the dashes and the zero
    if (with_day) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d", d.year, d.month);
    }
    return text;
}

// A log line's date as a calendar date: the door writes years since 1900.
std::optional<CivilDate> logged_date(std::string_view field) {
    const SearchDate d = search_date(field);
    const int year = d.year + kFirstYear;
    if (d.year < 0 || year > kLastYear || d.month < 1 || d.month > 12) return std::nullopt;
    if (d.day < 1 || d.day > days_in_month(year, d.month)) return std::nullopt;
    return CivilDate{year, d.month, d.day};
}

// Checks that only the named parameters are there, each at most `max` bytes long.
std::optional<std::string> unknown_or_long(const ConsoleQuery& query, std::initializer_list<const char*> names,
                                           size_t max) {
    for (const auto& [name, value] : query) {
        if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; })) {
            return "unknown parameter '" + name.substr(0, 32) + "'";
        }
        if (value.size() > max) return name + ": longer than " + std::to_string(max) + " bytes";
    }
    return std::nullopt;
}

const std::string* param(const ConsoleQuery& query, const char* name) {
    const auto at = query.find(name);
    return at == query.end() ? nullptr : &at->second;
}

// ---- call entries and the log's redemptions

Environment environment_of(const ConsoleBbs& bbs) {
    Environment environment;
    if (drive_environment(bbs.drives, bbs.dir, environment)) {
        environment.clear();
        drive_environment({}, bbs.dir, environment);
    }
    return environment;
}

struct Entries {
    Environment environment;
    std::vector<CallEntryList> lists;  // without their codes: those are looked up as the log needs
    std::vector<std::string> names;    // UTF-8, one per list; kNoList follows when it is used
};

constexpr const char* kNoList = "in no list";

Entries read_entries(const ConsoleBbs& bbs) {
    Findings ignored;
    ignored.print = false;
    Entries entries;
    entries.environment = environment_of(bbs);
    entries.lists = read_call_entries(ignored, bbs.dir, entries.environment, false);
    if (entries.lists.empty()) {
        CallEntryList fallback;
        fallback.description = kDefaultEntryDescription;
        fallback.list_name = kDefaultCodeList;
        fallback.list_path = map_dos_path(entries.environment, fallback.list_name);
        entries.lists.push_back(std::move(fallback));
    }
    for (const CallEntryList& list : entries.lists) entries.names.push_back(door_text(list.description));
    return entries;
}

// The description a log line ends with, between its single quotes.
std::string_view logged_description(std::string_view line, const LoggedRedemption& r) {
    const size_t after = static_cast<size_t>(r.caller.data() + r.caller.size() - line.data());
    const size_t open = line.find('\'', after);
    if (open == std::string_view::npos || line.size() < open + 2 || line.back() != '\'') return {};
    return line.substr(open + 1, line.size() - open - 2);
}

// A code's key (code_key), hashed. Two keys of one hash would put a logged code in the list of
// another: at 64 bits, for a log and lists of millions, a chance of about one in 10^7.
uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key) | 1; }  // 0: a free slot

// The logged codes' keys, each with the entries (a bit each) whose list holds it. A list can
// hold millions of codes not yet sold: they are looked up here as the list is read, never kept.
class LoggedKeys {
public:
    void insert(uint64_t hash) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const size_t i = slot_of(hash);
        if (slots_[i] == 0) {
            slots_[i] = hash;
            ++count_;
        }
    }
    uint8_t* find(uint64_t hash) {
        if (slots_.empty()) return nullptr;
        const size_t i = slot_of(hash);
        return slots_[i] == hash ? &lists_[i] : nullptr;
    }

private:
    size_t slot_of(uint64_t hash) const {
        size_t i = hash & (slots_.size() - 1);
        while (slots_[i] != 0 && slots_[i] != hash) i = (i + 1) & (slots_.size() - 1);
        return i;
    }
    void grow() {
        std::vector<uint64_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        old.swap(slots_);
        lists_.assign(slots_.size(), 0);
        count_ = 0;
        for (const uint64_t h : old) {
            if (h != 0) insert(h);
        }
    }
    std::vector<uint64_t> slots_;
    std::vector<uint8_t> lists_;
    size_t count_ = 0;
};

// The entry of a logged code: the one whose list holds it; of two that do (one list named
// twice), the one whose description the line names. `lists` and `named` hold a bit an entry.
size_t entry_of(uint8_t lists, uint8_t named, size_t no_list) {
    if (lists == 0) return no_list;
    const uint8_t both = lists & named;
    return static_cast<size_t>(__builtin_ctz(both != 0 ? both : lists));
}

// `each(std::optional<CivilDate>, size_t entry)` for every redemption line of the log, in order:
// one pass over the log, then one over each list.
template <typename Each>
bool each_redemption(const ConsoleBbs& bbs, const Entries& entries, Each each) {
    struct Logged {
        uint64_t key = 0;
        std::optional<CivilDate> date;
        uint8_t named = 0;  // the entries whose description the line ends with
    };
    std::vector<Logged> logged;
    LoggedKeys keys;
    const bool readable = each_record_line(redemption_file(bbs.dir, "tollex.log"), 0, UINT64_MAX,
                                           [&](std::string_view line, uint64_t) {
        const std::optional<LoggedRedemption> r = read_log_line(line);
        if (!r) return;
        Logged l{key_hash(code_key(r->code)), logged_date(r->date), 0};
        const std::string_view description = logged_description(line, *r);
        for (size_t e = 0; e < entries.lists.size(); ++e) {
            if (entries.lists[e].description == description) l.named |= static_cast<uint8_t>(1u << e);
        }
        keys.insert(l.key);
        logged.push_back(l);
    });
    if (!readable) return false;
    // Each list once, however many entries name it.
    std::map<std::string, uint8_t> lists;
    for (size_t e = 0; e < entries.lists.size(); ++e) {
        if (entries.lists[e].list_path) lists[*entries.lists[e].list_path] |= static_cast<uint8_t>(1u << e);
    }
    for (const auto& [path, bits] : lists) {
        std::string bytes;
        if (read_whole(path, bytes)) continue;  // a list check would call unreadable holds nothing here
        Findings ignored;
        ignored.print = false;
        CodeLists looked_up;
        looked_up.each_key = [&keys, bits = bits](const std::string& key) {
            if (uint8_t* held = keys.find(key_hash(key))) *held |= bits;
        };
        add_code_list(ignored, path, bytes, looked_up);
    }
    for (const Logged& l : logged) each(l.date, entry_of(*keys.find(l.key), l.named, entries.lists.size()));
    return true;
}

// ---- totals

struct Totals {
    int16_t last_day_of_year = 0;
    int16_t last_month = 0;
    uint16_t today = 0;
    uint16_t yesterday = 0;
    uint16_t this_month = 0;
    uint32_t grand_total = 0;
};

// The door's roll-over of its counters to the day it started on, read-only here as in H.
void roll_over(Totals& t, const std::tm& on) {
    const int day = on.tm_yday;
    const int month = on.tm_mon + 1;
    if (t.last_month != month) {
        t.this_month = 0;
        t.last_month = static_cast<int16_t>(month);
    }
    if (t.last_day_of_year != day) {
        const int last_of_year_before = (is_leap(on.tm_year + 1900 - 1) ? 366 : 365) - 1;
        const bool day_after = day - t.last_day_of_year == 1 || (day == 0 && t.last_day_of_year == last_of_year_before);
        t.yesterday = day_after ? t.today : 0;
        t.today = 0;
        t.last_day_of_year = static_cast<int16_t>(day);
    }
}

}  // namespace

ConsoleBbs console_bbs_for(const SimOptions& options) {
    ConsoleBbs bbs;
    bbs.dir = options.dir;
    bbs.drives = options.drives;
    for (const std::string& arg : options.door_args) {
        if (names_equal_folded(arg, "/vorn")) bbs.code_length = 7;
    }
    return bbs;
}

ConsoleAnswer console_totals(const ConsoleBbs& bbs, const std::tm& today) {
    const std::string path = redemption_file(bbs.dir, "tollex.tot");
    uint8_t bytes[tt::kSize] = {};
    bool recorded = false;
    if (!path.empty()) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // Bytes the file lacks read as zero, as the door reads them.
            recorded = pread(fd, bytes, sizeof bytes, 0) >= 0;
            close(fd);
        }
    }
    Totals t;
    if (recorded) {
        t.last_day_of_year = contract::load_s16(bytes + tt::kLastDayOfYear);
        t.last_month = contract::load_s16(bytes + tt::kLastMonth);
        t.today = contract::load_u16(bytes + tt::kToday);
        t.yesterday = contract::load_u16(bytes + tt::kYesterday);
        t.this_month = contract::load_u16(bytes + tt::kThisMonth);
        t.grand_total = contract::load_u32(bytes + tt::kGrandTotal);
        roll_over(t, today);
    }
    // H prints the three day counters as signed 16-bit numbers.
    json::Writer w;
    w.begin_object()
        .key("today").number(static_cast<int64_t>(static_cast<int16_t>(t.today)))
        .key("yesterday").number(static_cast<int64_t>(static_cast<int16_t>(t.yesterday)))
        .key("month").number(static_cast<int64_t>(static_cast<int16_t>(t.this_month)))
        .key("total").number(static_cast<uint64_t>(t.grand_total))
        .key("recorded").boolean(recorded)
        .end_object();
    return ConsoleAnswer{200, w.take()};
}

ConsoleAnswer console_redemptions(const ConsoleBbs& bbs, const ConsoleQuery& query, const std::tm& today) {
    if (auto bad = unknown_or_long(query, {"from", "to", "by"}, 16)) return refused(*bad);
    const std::string* by = param(query, "by");
    if (by != nullptr && *by != "day" && *by != "month") return refused("by: day or month");
    const bool by_month = by != nullptr && *by == "month";
    const std::string* from_text = param(query, "from");
    const std::string* to_text = param(query, "to");
    if ((from_text == nullptr) != (to_text == nullptr)) return refused("from and to: give both or neither");
    std::optional<CivilDate> from;
    std::optional<CivilDate> to;
    if (from_text != nullptr) {
        from = read_date(*from_text, by_month);
        to = read_date(*to_text, by_month);
        const char* form = by_month ? "YYYY-MM or YYYY-MM-DD" : "YYYY-MM-DD";
        if (!from) return refused("from: a date " + std::string(form) + " from 1900 to 2099");
        if (!to) return refused("to: a date " + std::string(form) + " from 1900 to 2099");
        if (day_number(from->year, from->month, from->day) > day_number(to->year, to->month, to->day)) {
            return refused("from is later than to");
        }
    }
    const CivilDate now{today.tm_year + 1900, today.tm_mon + 1, today.tm_mday};
    // A range too long is refused before the log is read.
    if (from && by_month &&
        (int64_t{to->year} * 12 + to->month) - (int64_t{from->year} * 12 + from->month) + 1 > kMaxMonths) {
        return refused("a range of more than " + std::to_string(kMaxMonths) + " months");
    }
    if (from && !by_month &&
        day_number(to->year, to->month, to->day) - day_number(from->year, from->month, from->day) + 1 > kMaxDays) {
        return refused("a range of more than " + std::to_string(kMaxDays) + " days");
    }

    const Entries entries = read_entries(bbs);
    const size_t columns = entries.lists.size() + 1;  // the last: in no list
    std::map<int64_t, std::vector<uint64_t>> counts;  // by day number, or by year * 12 + month - 1
    int first_year = 0;
    const bool readable = each_redemption(bbs, entries, [&](std::optional<CivilDate> date, size_t entry) {
        if (!date) return;
        if (first_year == 0 || date->year < first_year) first_year = date->year;
        const int64_t at = by_month ? int64_t{date->year} * 12 + date->month - 1
                                    : day_number(date->year, date->month, date->day);
        std::vector<uint64_t>& row = counts[at];
        if (row.empty()) row.assign(columns, 0);
        ++row[entry];
    });
    if (!readable) return ConsoleAnswer{500, json::error_object("tollex.log cannot be read")};

    int64_t first = 0;
    int64_t last = -1;  // no rows
    if (by_month) {
        if (from) {
            first = int64_t{from->year} * 12 + from->month - 1;
            last = int64_t{to->year} * 12 + to->month - 1;
        } else if (first_year != 0) {
            first = int64_t{first_year} * 12;
            last = std::max(first, int64_t{now.year} * 12 + now.month - 1);
        }
        if (last - first + 1 > kMaxMonths) return refused("a range of more than " + std::to_string(kMaxMonths) + " months");
    } else {
        if (from) {
            first = day_number(from->year, from->month, from->day);
            last = day_number(to->year, to->month, to->day);
        } else {
            last = day_number(now.year, now.month, now.day);
            first = last - 89;
        }
        if (last - first + 1 > kMaxDays) return refused("a range of more than " + std::to_string(kMaxDays) + " days");
    }
    const bool unlisted = std::any_of(counts.begin(), counts.end(), [&](const auto& row) {
        const auto key = row.first;
        return key >= first && key <= last && row.second.back() != 0;
    });

    json::Writer w;
    w.begin_object().key("by").string(by_month ? "month" : "day").key("entries").begin_array();
    for (const std::string& name : entries.names) w.string(name);
    if (unlisted) w.string(kNoList);
    w.end_array().key("rows").begin_array();
    const size_t shown = unlisted ? columns : columns - 1;
    for (int64_t at = first; at <= last; ++at) {
        const CivilDate date = by_month ? CivilDate{static_cast<int>(at / 12), static_cast<int>(at % 12) + 1, 1}
                                        : civil_date(at);
        w.begin_object().key("date").string(date_text(date, !by_month)).key("counts").begin_array();
        const auto row = counts.find(at);
        for (size_t c = 0; c < shown; ++c) w.number(row == counts.end() ? uint64_t{0} : row->second[c]);
        w.end_array().end_object();
    }
    w.end_array().end_object();
    return ConsoleAnswer{200, w.take()};
}

ConsoleAnswer console_search(const ConsoleBbs& bbs, const ConsoleQuery& query) {
    // A name of 32 characters of four UTF-8 bytes each is the longest text worth reading.
    if (auto bad = unknown_or_long(query, {"code", "from", "to", "user", "page"}, 4 * kSearchUserRoom)) {
        return refused(*bad);
    }
    const std::string* code = param(query, "code");
    const std::string* from_text = param(query, "from");
    const std::string* to_text = param(query, "to");
    const std::string* user = param(query, "user");
    const int kinds = (code != nullptr) + (from_text != nullptr || to_text != nullptr) + (user != nullptr);
    if (kinds != 1) return refused("search by one of: code, from and to, user");

    uint64_t page = 1;
    if (const std::string* page_text = param(query, "page")) {
        if (page_text->empty() || page_text->size() > 6 || !digits_at(*page_text, 0, page_text->size())) {
            return refused("page: a number from 1 to " + std::to_string(kMaxSearchPage));
        }
        page = std::stoull(*page_text);
        if (page < 1 || page > kMaxSearchPage) return refused("page: a number from 1 to " + std::to_string(kMaxSearchPage));
    }

    enum class Kind { Code, Dates, User } kind = Kind::Code;
    std::string typed;
    SearchDate begin;
    SearchDate end;
    if (code != nullptr) {
        const std::optional<std::string> text = typed_text(*code);
        if (!text || text->size() != bbs.code_length) {
            return refused("code: " + std::to_string(bbs.code_length) + " characters of the door's character set");
        }
        typed = *text;
    } else if (user != nullptr) {
        kind = Kind::User;
        const std::optional<std::string> text = typed_text(*user);
        if (!text || text->empty() || text->size() > kUserQueryMax) {
            return refused("user: a name of 1 to " + std::to_string(kUserQueryMax) +
                           " characters of the door's character set");
        }
        typed = *text;
    } else {
        kind = Kind::Dates;
        if (from_text == nullptr || to_text == nullptr) return refused("from and to: give both");
        const std::optional<CivilDate> from = read_date(*from_text, false);
        const std::optional<CivilDate> to = read_date(*to_text, false);
        if (!from) return refused("from: a date YYYY-MM-DD from 1900 to 2099");
        if (!to) return refused("to: a date YYYY-MM-DD from 1900 to 2099");
        if (day_number(from->year, from->month, from->day) > day_number(to->year, to->month, to->day)) {
            return refused("from is later than to");
        }
        // As the manager would type them, mm/dd/yyyy: the year the search compares is years since 1900.
        begin = SearchDate{from->year - kFirstYear, from->month, from->day};
        end = SearchDate{to->year - kFirstYear, to->month, to->day};
    }

    const uint64_t skip = (page - 1) * kSearchPage;
    uint64_t matched = 0;
    bool more = false;
    std::vector<std::string> lines;
    const bool readable = each_search_line(redemption_file(bbs.dir, "tollex.log"), [&](std::string_view line, uint64_t entry) {
        if (kind == Kind::Code && !search_code_may_match(line, typed)) return true;
        if (kind == Kind::User && !search_user_may_match(line, typed)) return true;
        const SearchFields fields = search_fields(line, bbs.code_length);
        bool match = false;
        switch (kind) {
            case Kind::Code:
                match = fields.code.size() == typed.size() && search_code_matches(fields, typed, bbs.code_length);
                break;
            case Kind::Dates: match = search_date_in_range(begin, end, search_date(fields.date)); break;
            case Kind::User: match = search_user_matches(fields, typed); break;
        }
        if (!match) return true;
        if (matched++ < skip) return kind != Kind::Code;
        if (lines.size() == kSearchPage) {
            more = true;
            return false;
        }
        lines.push_back("Entry " + std::to_string(static_cast<uint32_t>(entry)) + ": " + door_text(line));
        // A code is in the log once: the door shows its first line only.
        return kind != Kind::Code;
    });
    if (!readable) return ConsoleAnswer{500, json::error_object("tollex.log cannot be read")};

    json::Writer w;
    w.begin_object().key("lines").begin_array();
    for (const std::string& line : lines) w.string(line);
    w.end_array().key("page").number(page).key("more").boolean(more).end_object();
    return ConsoleAnswer{200, w.take()};
}

ConsoleAnswer console_check(const ConsoleBbs& bbs, const HostKeyTest& host_key_unfit) {
    Findings found;
    found.print = false;
    CheckCommand command;
    command.dir = bbs.dir;
    command.drives = bbs.drives;
    if (auto problem = collect_check(command, host_key_unfit, found)) {
        return ConsoleAnswer{500, json::error_object(*problem)};
    }
    json::Writer w;
    w.begin_object().key("findings").begin_array();
    for (const Finding& f : found.rows) {
        w.begin_object()
            .key("kind").string(f.kind)
            .key("text").string(door_text(f.text))
            .key("advice").string_or_null(f.advice)
            .key("caller").string_or_null(f.caller ? std::optional<std::string>(door_text(*f.caller)) : std::nullopt)
            .end_object();
    }
    w.end_array().end_object();
    return ConsoleAnswer{200, w.take()};
}

RedemptionFigures redemption_figures(const ConsoleBbs& bbs) {
    const Entries entries = read_entries(bbs);
    RedemptionFigures figures;
    figures.entries = entries.names;
    std::vector<uint64_t> counts(entries.lists.size() + 1, 0);
    each_redemption(bbs, entries, [&](std::optional<CivilDate>, size_t entry) { ++counts[entry]; });
    if (counts.back() != 0) figures.entries.push_back(kNoList);
    else counts.pop_back();
    figures.counts = counts;
    const RecordsFindings records = reconcile_records(bbs.dir, SIZE_MAX);
    for (const UnloggedCode& u : account_for(records.unlogged, bbs.dir + "/activity.log")) {
        if (u.how == UnloggedHow::Interrupted) ++figures.interrupted;
    }
    return figures;
}

}  // namespace sim
