#include "app/log_search.h"

#include <cstring>

#include "app/log_line.h"
#include "app/start_settings.h"
#include "app/text_rules.h"
#include "host/terminal.h"
#include "platform/door_state.h"
#include "platform/dos_file.h"

namespace app {

namespace {

constexpr const char* kLogPath = "tollex.log";

// Reply limits of the search's prompts; each buffer holds its limit and the zero.
constexpr uint16_t kMenuReplyLimit = 3;
constexpr uint16_t kCodeReplyLimit = 11;  // a code and one character more: too long is seen
// mm/dd/yyyy and blanks around it: a typed four-digit year arrives whole, however it is spaced.
constexpr uint16_t kDateReplyLimit = 16;
constexpr uint16_t kNameReplyLimit = 33;  // a user name compares on 32 characters
constexpr uint16_t kEnterReplyLimit = 5;

// A log line is read up to 253 characters; a longer one goes on as the next line read.
constexpr size_t kLineRoom = 253;

struct LogSearch {
    char menu_reply[kMenuReplyLimit + 1] = {};
    char code[kCodeReplyLimit + 1] = {};
    char begin[kDateReplyLimit + 1] = {};
    char end[kDateReplyLimit + 1] = {};
    char name[kNameReplyLimit + 1] = {};
    char enter[kEnterReplyLimit + 1] = {};
    char line[kLineRoom + 1] = {};
    platform::DosFile log;
};

LogSearch search;
const platform::StateRecord search_record{search};

size_t code_length() { return settings.variant == ServiceVariant::Vorn ? 7 : 10; }

bool is_x(const char* reply) { return equal_folded(reply, "x"); }

// The search reads what the test needs once per search, not once per line.
struct Query {
    SearchKind kind = SearchKind::ByCode;
    const char* text = nullptr;
    LogDate begin;
    LogDate end;
};

bool line_matches(const Query& query, const char* line, size_t length) {
    const LogFields fields = log_fields(line, length, code_length());
    switch (query.kind) {
        case SearchKind::ByCode: return code_matches(fields, query.text, code_length());
        case SearchKind::ByDateRange:
            return date_in_range(query.begin, query.end, log_date(fields.date));
        case SearchKind::ByUserName: return user_matches(fields, query.text);
    }
    return false;
}

void ask_code() {
    const char* prompt = settings.variant == ServiceVariant::Vorn
                             ? "Enter ******* or 'x' to quit: "
                             : "Enter ***-**-*** or 'x' to quit: ";
    for (;;) {
        host::door_write(prompt);
        host::door_read_line(search.code, kCodeReplyLimit);
        if (is_x(search.code)) return;
        if (std::strlen(search.code) == code_length()) {
            scan_log(SearchKind::ByCode, search.code, nullptr);
            return;
        }
    }
}

}  // namespace

void scan_log(SearchKind kind, const char* text, const char* end) {
    // Lines appended after a Ctrl-Z that a tool left are the log's lines all the same.
    platform::OpenOptions reading{};
    reading.ctrl_z_ends_line = true;
    if (!platform::dos_open(search.log, kLogPath, reading)) return;
    Query query;
    query.kind = kind;
    query.text = text;
    if (kind == SearchKind::ByDateRange) {
        query.begin = typed_date(text);
        query.end = typed_date(end);
    }
    // Counts every line read from the top, so that the numbers shown are places in the log.
    uint32_t entry_number = 0;
    for (;;) {
        const size_t read = platform::dos_read_line(search.log, search.line, sizeof search.line);
        if (read == 0) break;
        // A line that begins with a zero byte reads as empty: it is no line at all.
        size_t length = std::strlen(search.line);
        if (length == 0) continue;
        ++entry_number;
        length = drop_line_feed(search.line, length);
        if (!line_matches(query, search.line, length)) continue;
        host::door_print("Entry %ld: %s\r", static_cast<long>(entry_number), search.line);
        if (kind == SearchKind::ByCode) break;
    }
    platform::dos_close(search.log);
    host::door_print("Press [ENTER]");
    host::door_read_line(search.enter, kEnterReplyLimit);
}

// An x at any inner prompt leaves the whole search, not only that prompt; at the menu only a
// small x does.
void search_log() {
    for (;;) {
        host::door_write("\r\r  Search for Redemption Info\r\r  1. Enter redemption code\r");
        host::door_write("  2. Enter Date Range\r");
        host::door_write("  3. Enter Username\r\r");
        host::door_print("Select or 'x' to quit: ");
        host::door_read_line(search.menu_reply, kMenuReplyLimit);
        switch (search.menu_reply[0]) {
            case 'x': return;
            case '1':
                ask_code();
                if (is_x(search.code)) return;
                break;
            case '2':
                host::door_print("Enter begin date mm/dd/yy: ");
                host::door_read_line(search.begin, kDateReplyLimit);
                host::door_print("Enter end date mm/dd/yy: ");
                host::door_read_line(search.end, kDateReplyLimit);
                if (is_x(search.end) || is_x(search.begin)) return;
                scan_log(SearchKind::ByDateRange, search.begin, search.end);
                break;
            case '3':
                host::door_print("Enter username: ");
                host::door_read_line(search.name, kNameReplyLimit);
                if (is_x(search.name)) return;
                scan_log(SearchKind::ByUserName, search.name, nullptr);
                break;
            default: break;
        }
    }
}

}  // namespace app
