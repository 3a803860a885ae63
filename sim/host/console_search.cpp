// The manager's search as the console answers it, by the door's rules (log_search_rules.h) over
// the lines the door's search reads (each_search_line).
#include <string>
#include <vector>

#include "sim/base/json_text.h"
#include "sim/host/console_data.h"
#include "sim/host/console_query.h"
#include "sim/host/log_search_rules.h"
#include "sim/machine/redemption_records.h"

namespace sim {

using namespace console;

// The parameters are settled first, and a bad one is refused before the log is opened. The log is
// then read once through a callback that returns true to go on to the next line and false to end
// the reading.
ConsoleAnswer console_search(const ConsoleBbs& bbs, const ConsoleQuery& query) {
    // A name of 32 characters of four UTF-8 bytes each is the longest text worth reading.
    if (auto bad = unknown_or_long(query, {"code", "from", "to", "user", "page"}, 4 * kSearchUserRoom)) {
        return refused(*bad);
    }
    const std::string* code = param(query, "code");
    const std::string* from_text = param(query, "from");
    const std::string* to_text = param(query, "to");
    const std::string* user = param(query, "user");
    // from and to count together as one kind, so code with to makes 2 and is refused here, while
    // from alone makes 1 and is refused further down, where both are required.
    const int kinds = (code != nullptr) + (from_text != nullptr || to_text != nullptr) + (user != nullptr);
    if (kinds != 1) return refused("search by one of: code, from and to, user");

    uint64_t page = 1;
    if (const std::string* page_text = param(query, "page")) {
        // Six digits at most keep std::stoull far inside uint64_t; a long enough run of digits
        // would make it throw. Page 0 passes this check and is refused by the range check below.
        if (page_text->size() > 6 || !all_digits(*page_text)) {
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
        // The length is measured on the converted text, not on the parameter, whose UTF-8 may take
        // several bytes for one character.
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
        // Equal dates pass and search a single day. Both dates must be known to be present by now,
        // since they are dereferenced here.
        if (day_number(*from) > day_number(*to)) {
            return refused("from is later than to");
        }
        // As the manager would type them, mm/dd/yyyy: the year the search compares is years since 1900.
        begin = SearchDate{from->year - kFirstYear, from->month, from->day};
        // 2024-03-05 becomes year 124, month 3, day 5.
        end = SearchDate{to->year - kFirstYear, to->month, to->day};
    }

    // Page 1 skips nothing and page 3 skips two pages of matches. The subtraction is unsigned, so
    // it relies on page 0 having been refused.
    const uint64_t skip = (page - 1) * kSearchPage;
    uint64_t matched = 0;
    bool more = false;
    std::vector<std::string> lines;
    const bool readable = each_search_line(redemption_file(bbs.dir, "tollex.log"), [&](std::string_view line, uint64_t entry) {
        // These two checks spare a line the splitting into fields. A line they turn down is never
        // looked at again, so they may let too much through but must not miss a match. A search by
        // dates has no such check and splits every line it reads.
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
        // With a skip of 20, the first 20 matches are only counted and the 21st is the first one
        // kept. A code search stops at its first match even when that is skipped, so its page 2 is
        // empty with more false.
        if (matched++ < skip) return kind != Kind::Code;
        // One match beyond a full page proves that another page exists, and the reading ends
        // there. A last page that is exactly full reaches the end of the log instead and leaves
        // more false.
        if (lines.size() == kSearchPage) {
            more = true;
            return false;
        }
        lines.push_back("Entry " + std::to_string(static_cast<uint32_t>(entry)) + ": " + door_text(line));
        // A code is in the log once: the door shows its first line only.
        return kind != Kind::Code;
    });
    // Lines gathered before a failed read are dropped, so the console doesn't take part of a page
    // for the whole.
    if (!readable) return ConsoleAnswer{500, json::error_object("tollex.log cannot be read")};

    json::Writer w;
    w.begin_object().key("lines").begin_array();
    for (const std::string& line : lines) w.string(line);
    // A search that finds nothing is still a 200, with an empty lines array.
    w.end_array().key("page").number(page).key("more").boolean(more).end_object();
    return ConsoleAnswer{200, w.take()};
}

}  // namespace sim
