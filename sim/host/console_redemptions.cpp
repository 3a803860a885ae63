// Redemptions per day and month by call entry, and the figures of the metrics: one pass over the
// log, one over each code list.
#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <optional>

#include "sim/base/json_text.h"
#include "sim/host/console_data.h"
#include "sim/host/console_query.h"
#include "sim/host/dos_paths.h"
#include "sim/host/records_check.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/redemption_records.h"

namespace sim {

using namespace console;

namespace {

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
// another: at 61 bits, for a log and lists of millions, a chance of about one in 10^6. The low
// two bits are left for the entries (there are one or two), bit 2 set so that no key is 0, a
// free slot.
constexpr uint64_t kEntryBits = 3;
uint64_t key_hash(std::string_view key) { return (std::hash<std::string_view>{}(key) & ~uint64_t{7}) | 4; }

// The logged codes' keys, each with the entries (a bit each) whose list holds it, in one word:
// a list can hold millions of codes not yet sold, looked up here as the list is read and never
// kept, and one word is one memory access a lookup.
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
    void mark(uint64_t hash, uint8_t entries) {
        if (slots_.empty()) return;
        uint64_t& slot = slots_[slot_of(hash)];
        if (slot != 0) slot |= entries;
    }
    uint8_t entries(uint64_t hash) const {
        if (slots_.empty()) return 0;
        return static_cast<uint8_t>(slots_[slot_of(hash)] & kEntryBits);
    }

private:
    size_t slot_of(uint64_t hash) const {
        const size_t mask = slots_.size() - 1;
        size_t i = (hash >> 3) & mask;
        while (slots_[i] != 0 && (slots_[i] & ~kEntryBits) != hash) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<uint64_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        old.swap(slots_);
        count_ = 0;
        for (const uint64_t h : old) {
            if (h == 0) continue;
            insert(h & ~kEntryBits);
            mark(h & ~kEntryBits, static_cast<uint8_t>(h & kEntryBits));
        }
    }
    std::vector<uint64_t> slots_;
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
    // Sixteen bytes a line: a log of millions is held once over.
    constexpr int32_t kNoDate = INT32_MIN;
    struct Logged {
        uint64_t key = 0;
        int32_t day = kNoDate;  // day_number of its date
        uint8_t named = 0;      // the entries whose description the line ends with
    };
    std::vector<Logged> logged;
    LoggedKeys keys;
    // The lengths of the codes logged: a list's key of another length is looked up for nothing.
    std::vector<bool> logged_length(kCodeListPiece + 1, false);
    const bool readable = each_record_line(redemption_file(bbs.dir, "tollex.log"), 0, UINT64_MAX,
                                           [&](std::string_view line, uint64_t) {
        const std::optional<LoggedRedemption> r = read_log_line(line);
        if (!r) return;
        const std::optional<CivilDate> date = logged_date(r->date);
        Logged l{key_hash(code_key(r->code)), date ? static_cast<int32_t>(day_number(*date)) : kNoDate, 0};
        const std::string_view description = logged_description(line, *r);
        for (size_t e = 0; e < entries.lists.size(); ++e) {
            if (entries.lists[e].description == description) l.named |= static_cast<uint8_t>(1u << e);
        }
        keys.insert(l.key);
        logged.push_back(l);
        if (r->code.size() < logged_length.size()) logged_length[r->code.size()] = true;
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
        looked_up.each_key = [&keys, &logged_length, bits = bits](const std::string& key) {
            if (key.size() < logged_length.size() && logged_length[key.size()]) keys.mark(key_hash(key), bits);
        };
        add_code_list(ignored, path, bytes, looked_up);
    }
    for (const Logged& l : logged) {
        const std::optional<CivilDate> date = l.day == kNoDate ? std::nullopt : std::optional<CivilDate>(civil_date(l.day));
        each(date, entry_of(keys.entries(l.key), l.named, entries.lists.size()));
    }
    return true;
}
}  // namespace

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
        if (day_number(*from) > day_number(*to)) {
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
        day_number(*to) - day_number(*from) + 1 > kMaxDays) {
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
                                    : day_number(*date);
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
            first = day_number(*from);
            last = day_number(*to);
        } else {
            last = day_number(now);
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
