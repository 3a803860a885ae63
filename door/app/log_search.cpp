#include "door/app/log_search.h"

#include <cstring>

#include "door/app/log_line.h"
#include "door/app/start_settings.h"
#include "door/app/text_rules.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "door/platform/dos_file.h"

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
    size_t text_length = 0;
    size_t user_length = 0;  // the typed name as the user field compares it
    size_t code_length = 0;
    LogDate begin;
    LogDate end;
};

// A field of another length is no match: most lines of a long log end at that test, here, before
// a call for the letters.
bool fields_match(const Query& query, const LogFields& fields) {
    switch (query.kind) {
        case SearchKind::ByCode:
            return fields.code.length == query.text_length &&
                   code_matches(fields, query.text, query.text_length, query.code_length);
        case SearchKind::ByDateRange:
            return date_in_range(query.begin, query.end, log_date(fields.date));
        case SearchKind::ByUserName:
            return fields.user.length == query.user_length && user_matches(fields, query.text, query.text_length);
    }
    return false;
}

// Shows a line that matched; true when the search is done with it (a code is in the log once).
bool show(const Query& query, uint32_t entry_number) {
    host::door_print("Entry %ld: %s\r", static_cast<long>(entry_number), search.line);
    return query.kind == SearchKind::ByCode;
}

// The plain lines at the front of the read-ahead, tested where they lie: a search that matches
// few lines of a long log copies few. Stops at the first line that the reader's own rules must
// read (a Ctrl-Z or zero byte in it, too long, its end not yet read) or when the search is done;
// true then.
bool scan_read_ahead(const Query& query, uint32_t& entry_number) {
    const uint8_t* bytes = nullptr;
    const size_t available = platform::dos_look_ahead(search.log, bytes);
    size_t taken = 0;
    RawLine line;
    bool done = false;
    // A code or user search looks closely only at the lines where the typed text may stand;
    // the plain lines before the next such place are counted by their line feeds alone.
    const bool skims = query.kind != SearchKind::ByDateRange && query.text_length > 0;
    size_t possible = 0;
    while (!done) {
        if (skims && possible <= taken) {
            possible = next_possible_start(bytes, taken, available, query.text, query.text_length);
        }
        while (skims && taken < possible) {
            const void* lf = std::memchr(bytes + taken, '\n', possible - taken);
            if (lf == nullptr) break;
            const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes);
            const size_t length = end > taken && bytes[end - 1] == '\r' ? end - taken - 1 : end - taken;
            if (length + 2 > sizeof search.line) break;  // too long to be whole: the close look
            ++entry_number;
            taken = end + 1;
        }
        if (!take_raw_line(bytes + taken, available - taken, sizeof search.line, query.code_length, line)) {
            break;
        }
        taken += line.taken;
        ++entry_number;
        if (!fields_match(query, line.fields)) continue;
        std::memcpy(search.line, line.text, line.length);
        search.line[line.length] = '\0';
        done = show(query, entry_number);
    }
    if (taken > 0) platform::dos_take_ahead(search.log, taken);
    return done;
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
    // Lines appended after a Ctrl-Z that a tool left are the log's lines all the same. Other
    // nodes append while the search reads: it reads the log as long as it was when it began,
    // and a last line without its end there may be one still being written.
    platform::OpenOptions reading{};
    reading.ctrl_z_ends_line = true;
    reading.to_length_at_open = true;
    if (!platform::dos_open(search.log, kLogPath, reading)) return;
    Query query;
    query.kind = kind;
    query.text = text;
    query.text_length = std::strlen(text);
    query.user_length = query.text_length < kUserFieldRoom ? query.text_length : kUserFieldRoom;
    query.code_length = code_length();
    if (kind == SearchKind::ByDateRange) {
        query.begin = typed_date(text);
        query.end = typed_date(end);
    }
    // Counts every line read from the top, so that the numbers shown are places in the log.
    uint32_t entry_number = 0;
    for (;;) {
        if (scan_read_ahead(query, entry_number)) break;
        const size_t read = platform::dos_read_line(search.log, search.line, sizeof search.line);
        if (read == 0) break;
        // A line that begins with a zero byte reads as empty: it is no line at all.
        size_t length = std::strlen(search.line);
        if (length == 0) continue;
        // Shorter than the room and without its line feed: the log's end cut it.
        if (search.line[read - 1] != '\n' && read < sizeof search.line - 1) break;
        ++entry_number;
        length = drop_line_feed(search.line, length);
        if (!fields_match(query, log_fields(search.line, length, query.code_length))) continue;
        if (show(query, entry_number)) break;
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
