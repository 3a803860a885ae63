// What the sysop's console shows of the door's files, as JSON text: the totals of H, the
// redemptions per day or month stacked by call entry, the manager's search by the rules of S,
// and what check finds. Each function reads the BBS directory afresh through the readers check
// uses (sim/machine/redemption_records.h, sim/host/records_check.h) and changes nothing. None
// shows a password hash or a code of a list that no one has redeemed yet.
//
// A query's parameters come from a browser or a sysop's script: every one is bounded and checked,
// and a bad one is answered with status 400 and {"error":"..."} saying what was wrong.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "sim/host/options.h"
#include "sim/host/bbs_directory.h"

namespace sim {

// The BBS as the console reads it: where the door runs, where its drives lie (a call entry's
// code list may be on one), and the code length its variant takes.
struct ConsoleBbs {
    std::string dir = ".";
    std::vector<DriveMapping> drives;
    size_t code_length = 10;  // 10 for Harrowby; 7 for VORN (the door started with /vorn)
};

// The BBS of a host started with these options.
ConsoleBbs console_bbs_for(const SimOptions& options);

// A query string's parameters, each once, percent-decoded by the server.
using ConsoleQuery = std::map<std::string, std::string>;

// An answer: 200 with its JSON, or 400 with {"error":"..."}.
struct ConsoleAnswer {
    int status = 200;
    std::string json;
};

// {"today":N,"yesterday":N,"month":N,"total":N,"recorded":bool}, the numbers H shows on `today`
// (the host's local date, as the door's start time would read): tollex.tot rolled over to that
// day without writing it. "recorded" is false where H says "no orders yet" (no tollex.tot, or
// one that cannot be read); the numbers are then 0.
ConsoleAnswer console_totals(const ConsoleBbs& bbs, const std::tm& today);

// Redemptions per day (by=day) or per month (by=month), stacked by call entry:
// {"by":"day","entries":["<description>",…],"rows":[{"date":"YYYY-MM-DD","counts":[n,…]},…]}.
// A code's entry is the call entry whose code list holds it; a code that no list holds any more
// counts under a last entry "in no list", present only when such codes were logged in the range.
// Every day (month) from `from` to `to` is a row. Without from/to: by=day the 90 days up to
// `today`, by=month January of the log's first year to `today`'s month (no rows without a log).
// Ranges past kMaxDays days or kMaxMonths months are refused, and so is a `from` later than `to`.
// 500 when tollex.log cannot be read.
ConsoleAnswer console_redemptions(const ConsoleBbs& bbs, const ConsoleQuery& query, const std::tm& today);
constexpr int kMaxDays = 3700;    // ten years of days and then some: the chart's longest view
constexpr int kMaxMonths = 1200;  // a century of months: the log's years run from 1900

// The manager's search: ?code=C, ?from=YYYY-MM-DD&to=YYYY-MM-DD or ?user=NAME, and page=N (from 1).
// {"lines":["Entry N: <log line>",…],"page":N,"more":bool}: the lines S shows for the same query,
// kSearchPage to a page. A code must have the variant's length, a name at most kUserQueryMax
// characters, a page at most kMaxSearchPage; the texts must be CP437's characters, the dates real
// ones from 1900 to 2099, `from` not later than `to`. 500 when tollex.log cannot be read.
ConsoleAnswer console_search(const ConsoleBbs& bbs, const ConsoleQuery& query);
constexpr size_t kSearchPage = 50;
constexpr size_t kUserQueryMax = 32;  // the search compares the first 32 characters of a name
constexpr uint64_t kMaxSearchPage = 100000;  // past the pages a log of a million lines can have

// {"findings":[{"kind":"…","text":"…","advice":"…" or null,"caller":"…" or null},…],"total":N}:
// what `marrick-sim check --dir` prints, one row per line, the first kMaxFindings of its N lines;
// an interrupted redemption names its caller. 500 when the directory is not there to be checked.
ConsoleAnswer console_check(const ConsoleBbs& bbs, const HostKeyTest& host_key_unfit);
// A page shows no more: records left in disorder for years can have a finding for every code.
constexpr size_t kMaxFindings = 1000;

// The figures of /console/metrics that come from the files.
struct RedemptionFigures {
    std::vector<std::string> entries;  // as console_redemptions names them
    std::vector<uint64_t> counts;      // tollex.log's redemption lines of each entry
    uint64_t interrupted = 0;          // used codes that a door cut off left without a log line
};
RedemptionFigures redemption_figures(const ConsoleBbs& bbs);

}  // namespace sim
