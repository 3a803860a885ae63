// Every answer reads the files afresh: the console is looked at now and then, and a door on
// another node may have appended a line a moment ago. Nothing is cached, so nothing can disagree
// with what check or the door's own screens say. The redemptions are in console_redemptions.cpp,
// the search in console_search.cpp.
#include "sim/host/console_data.h"

#include <fcntl.h>
#include <unistd.h>

#include "sim/base/json_text.h"
#include "sim/host/bbs_directory.h"
#include "sim/host/console_query.h"
#include "sim/machine/redemption_records.h"
#include "sim/machine/user_store.h"
#include "wire/host_contract.h"
#include "wire/totals_file.h"

namespace sim {

using namespace console;

namespace tt = contract::totals;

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
    tt::Record t;
    if (recorded) {
        t = tt::from_bytes(bytes);
        // The door's roll-over to the day it started on, read-only here as in H.
        tt::roll_over(t, today);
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
    for (size_t i = 0; i < found.rows.size() && i < kMaxFindings; ++i) {
        const Finding& f = found.rows[i];
        w.begin_object()
            .key("kind").string(f.kind)
            .key("text").string(check_text(f.text))
            .key("advice").string_or_null(f.advice)
            .key("caller").string_or_null(f.caller ? std::optional<std::string>(check_text(*f.caller)) : std::nullopt)
            .end_object();
    }
    w.end_array().key("total").number(static_cast<uint64_t>(found.rows.size())).end_object();
    return ConsoleAnswer{200, w.take()};
}

}  // namespace sim
