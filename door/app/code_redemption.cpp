// Option R. The code's tests and its record in the used-codes file happen under the kernel lock,
// in one stretch that shows nothing and cannot end the door: no other node can test the same
// code between this node's test and its append, and whatever the stretch finds is told to the
// caller only once the lock is given back (an output may end the door on a lost carrier). The
// log line is appended in the same stretch: every node appends to both files only while it holds
// the lock, so a failed append can be cut back to the length it found without taking another
// node's line with it, and the end of a file mended before an append stays mended. The count in
// the totals comes in the same stretch too, so that no hang-up, terminate or watchdog can end the
// door between a logged code and its count. The account is credited only once the code is safely
// recorded as used, and from then on a terminate waits for the redemption's end.
#include "door/app/code_redemption.h"

#include <cstdio>
#include <cstring>

#include "door/app/account_update.h"
#include "door/app/call_entry_selection.h"
#include "door/app/code_search.h"
#include "door/app/redemption_totals.h"
#include "door/app/service_config.h"
#include "door/app/start_settings.h"
#include "door/app/text_rules.h"
#include "door/link/bounded_text.h"
#include "wire/host_contract.h"
#include "door/link/host_kernel.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"
#include "door/platform/dos_file.h"
#include "door/platform/door_state.h"

namespace app {

namespace {

namespace ur = contract::user_record;
using platform::DosFile;
using platform::FileAccess;
using platform::OpenFailure;
using platform::OpenOptions;

constexpr const char* kUsedCodesPath = "tollex.dup";
constexpr const char* kLogPath = "tollex.log";

// The caller's line is cut to 40 characters; door_read_line needs the limit and the zero.
constexpr uint16_t kCodeLimit = 40;

// A log line holds three dates of at most 11 characters each, the code (40), the user name (31),
// a level (6), the description (49) and 17 characters of its own: under 180 in all.
constexpr size_t kLogLineRoom = 256;

enum class Verdict : uint8_t {
    Recorded,          // the code is in the used-codes file; the log is open for its line
    AlreadyUsed,
    NotListed,
    ListMissing,
    UsedCodesFailed,   // the used-codes file cannot be read, opened for appending or written
    LogFailed,         // the redemption log cannot be opened for appending
};

struct Redemption {
    char code[kCodeLimit + 1] = {};
    DosFile reading;     // the used-codes file, then the code list
    DosFile used_codes;  // for appending
    DosFile log;         // for appending, from before the code is recorded to its line
    bool used_codes_missing = false;
    bool logged = false;
    bool counted = false;
    char log_line[kLogLineRoom] = {};
    // A line as the used-codes file or the log stores it (CR LF), read back after a failed
    // close, and one byte more to see that the file ends there: the longest is the log line's.
    uint8_t stored_line[kLogLineRoom + 2] = {};
};

Redemption redemption;
const platform::StateRecord redemption_record{redemption};

size_t code_length_of(ServiceVariant variant) { return variant == ServiceVariant::Vorn ? 7 : 10; }

const char* code_format_line(ServiceVariant variant) {
    return variant == ServiceVariant::Vorn ? "\r              CODE FORMAT: *******\r\r"
                                           : "\r              CODE FORMAT: ***-**-***\r\r";
}

// The attempt loop: back to the selection after a code of the wrong length. Returns the entry
// index with the code in redemption.code, or -1 when the caller quit the selection.
int16_t read_code(size_t length) {
    for (;;) {
        const int16_t index = select_call_entry();
        if (index == -1) return -1;
        host::door_print("%s", code_format_line(settings.variant));
        host::door_print("\x1b[1;37mEnter your code or 'quit': \x1b[1;34m");
        host::door_read_line(redemption.code, kCodeLimit);
        host::door_write("\x1b[1;37m");
        if (equal_folded(redemption.code, "quit")) host::door_exit(0);
        if (std::strlen(redemption.code) == length) return index;
        host::door_print("Invalid code '%s'. Try again.\r", redemption.code);
    }
}

// A used-codes file that is there but cannot be read could hold the code: it is not taken for
// the first redemption of the system.
Verdict test_used_codes(size_t length) {
    DosFile& file = redemption.reading;
    redemption.used_codes_missing = false;
    // A Ctrl-Z hides nothing here: a code that stands after one was recorded all the same.
    OpenOptions reading{};
    reading.ctrl_z_ends_line = true;
    if (!platform::dos_open(file, kUsedCodesPath, reading)) {
        if (file.open_failure != OpenFailure::Missing) return Verdict::UsedCodesFailed;
        redemption.used_codes_missing = true;
        return Verdict::Recorded;
    }
    const bool used = code_already_used(file, redemption.code, length);
    const bool read_failed = file.read_failed;
    platform::dos_close(file);
    if (used) return Verdict::AlreadyUsed;
    if (read_failed) return Verdict::UsedCodesFailed;
    return Verdict::Recorded;
}

int16_t caller_level() {
    const uint8_t* record = host::caller_record_bytes();
    return record == nullptr ? 0 : contract::load_s16(record + ur::kLevel);
}

// After a failed close the line may or may not be in the file: it is when the file ends with it
// (`length` characters and CR LF) at the length the append found. Anything else there is cut
// back: a code then stays free, and the log holds no part of a line.
bool line_stands_at(const char* path, size_t before, const char* text, size_t length) {
    DosFile& file = redemption.reading;
    OpenOptions check{FileAccess::ReadWrite};
    check.mode = platform::FileMode::Binary;
    if (length + 2 >= sizeof redemption.stored_line || !platform::dos_open(file, path, check)) return false;
    uint8_t* stored = redemption.stored_line;
    const size_t line = length + 2;
    const bool stands = platform::dos_seek(file, before) &&
                        platform::dos_read(file, stored, line + 1) == line &&
                        std::memcmp(stored, text, length) == 0 && stored[length] == '\r' &&
                        stored[length + 1] == '\n';
    if (!stands) {
        size_t size = 0;
        if (platform::dos_size(file, size) && size > before) platform::dos_cut(file, before);
    }
    platform::dos_close(file);
    return stands;
}

// The date is the door's start date, whatever the clock says now.
bool write_log_line(const CallEntry& entry) {
    char name[ur::kUserNameSize] = {};
    const uint8_t* record = host::caller_record_bytes();
    if (record != nullptr) {
        host::copy_bounded(name, sizeof name, reinterpret_cast<const char*>(record + ur::kUserName));
    }
    const int level = entry.level != -1 ? entry.level : caller_level();
    const std::tm& start = settings.start_time;
    const int length = std::snprintf(redemption.log_line, sizeof redemption.log_line,
                                     "%2.2d/%2.2d/%2.2d: %s: %s: %d lvl '%s'\n", start.tm_mon + 1,
                                     start.tm_mday, start.tm_year, redemption.code, name, level,
                                     entry.description);
    size_t before = 0;
    if (length < 0 || !platform::dos_end_lines(redemption.log) || !platform::dos_size(redemption.log, before)) {
        platform::dos_close(redemption.log);
        return false;
    }
    const size_t size = static_cast<size_t>(length) < sizeof redemption.log_line
                            ? static_cast<size_t>(length)
                            : sizeof redemption.log_line - 1;
    const bool written = platform::dos_append_whole(redemption.log, redemption.log_line, size);
    const bool closed = platform::dos_close(redemption.log);
    if (!written) return false;
    // The characters before the line feed, which the file stores as CR LF.
    return closed || line_stands_at(kLogPath, before, redemption.log_line, size - 1);
}

// The code as a line of its own at the end of the used-codes file.
bool record_used_code() {
    DosFile& file = redemption.used_codes;
    size_t before = 0;
    if (!platform::dos_end_lines(file) || !platform::dos_size(file, before)) {
        platform::dos_close(file);
        return false;
    }
    const size_t code_length = std::strlen(redemption.code);
    redemption.code[code_length] = '\n';
    const bool written = platform::dos_append_whole(file, redemption.code, code_length + 1);
    redemption.code[code_length] = '\0';
    const bool closed = platform::dos_close(file);
    if (!written) return false;
    return closed || line_stands_at(kUsedCodesPath, before, redemption.code, code_length);
}

// Runs under the kernel lock: it shows nothing, waits for nobody and never ends the door.
Verdict test_and_record(int16_t index, size_t length) {
    redemption.logged = false;
    redemption.counted = false;
    const Verdict used = test_used_codes(length);
    if (used != Verdict::Recorded) return used;

    DosFile& list = redemption.reading;
    if (!platform::dos_open(list, config.entries[index].code_list_path, OpenOptions{})) {
        return Verdict::ListMissing;
    }
    const bool listed = code_in_list(list, redemption.code, length);
    const bool list_failed = list.read_failed;
    platform::dos_close(list);
    // A list that could not be read to its end has not refused the code: the caller who paid
    // for it must not be told it is invalid.
    if (!listed) return list_failed ? Verdict::ListMissing : Verdict::NotListed;

    // Both files open before anything changes, so that neither can fail once the account has.
    const OpenOptions append{FileAccess::Append};
    if (!platform::dos_open(redemption.used_codes, kUsedCodesPath, append)) {
        return Verdict::UsedCodesFailed;
    }
    if (!platform::dos_open(redemption.log, kLogPath, append)) {
        platform::dos_close(redemption.used_codes);
        return Verdict::LogFailed;
    }
    if (!record_used_code()) {
        platform::dos_close(redemption.log);
        return Verdict::UsedCodesFailed;
    }
    // The line goes out before the account waits on the host: a terminate or a lost carrier
    // there ends the door, and what it leaves must still log what it credited. The level is
    // the same before the update, which changes it only to the entry's own.
    redemption.logged = write_log_line(config.entries[index]);
    if (redemption.logged) redemption.counted = count_redemption_in_lock();
    return Verdict::Recorded;
}

}  // namespace

bool code_already_used(DosFile& file, const char* code, size_t length) {
    return file_holds_code(file, code, length, kUsedCodesLines);
}

bool code_in_list(DosFile& file, const char* code, size_t length) {
    return file_holds_code(file, code, length, kCodeListLines);
}

void redeem_code() {
    const size_t length = code_length_of(settings.variant);
    const int16_t index = read_code(length);
    if (index == -1) return;
    // Without the caller's record nothing can be credited: nothing is recorded either.
    if (host::caller_record_bytes() == nullptr) {
        host::door_print("Error on account update\r");
        return;
    }

    host::kernel_lock();
    const Verdict verdict = test_and_record(index, length);
    host::kernel_unlock();

    const CallEntry& entry = config.entries[index];
    if (redemption.used_codes_missing) host::door_log("Cannot open tollex.dup - may be 1st time");
    switch (verdict) {
        case Verdict::AlreadyUsed:
            host::door_print("Someone already entered that code.\r");
            return;
        case Verdict::ListMissing:
            host::door_print("Cannot open '%s'\r", entry.code_list_path);
            host::door_exit(1);
        case Verdict::NotListed:
            host::door_log("Entered invalid tollex code");
            host::door_print("INVALID Code: '%s' -  is invalid\r", redemption.code);
            return;
        case Verdict::UsedCodesFailed:
            host::door_print("Could not update tollex.dup\r");
            host::door_exit(1);
        case Verdict::LogFailed:
            host::door_print("Could not update tollex.log\r");
            host::door_exit(1);
        case Verdict::Recorded:
            break;
    }

    // The code is recorded: the caller is credited and told before a terminate ends the door.
    host::door_hold_terminate();
    const bool logged = redemption.logged;
    const bool counted = redemption.counted;
    apply_call_entry(index);
    if (!logged) {
        // The one trace that this code's caller was credited: without it a sysop who finds the
        // code used and unlogged cannot tell it from a redemption cut off before the credit.
        char name[ur::kUserNameSize] = {};
        const uint8_t* record = host::caller_record_bytes();
        if (record != nullptr) {
            host::copy_bounded(name, sizeof name, reinterpret_cast<const char*>(record + ur::kUserName));
        }
        host::door_logf("Could not update tollex.log: code '%s' credited to %s", redemption.code, name);
        host::door_print("Could not update tollex.log\r");
        host::door_exit(1);
    }
    host::door_log("Entered correct tollex code");
    host::door_print("Updated your account:\r  %s\r", entry.description);
    if (!counted) tell_count_lost();
    if (entry.level != -1) {
        host::door_print("You are now level %d\r", entry.level);
        uint8_t* record = host::caller_record_bytes();
        if (record != nullptr) contract::store_u16(record + ur::kLevel, static_cast<uint16_t>(entry.level));
    }
    host::door_release_terminate();
}

}  // namespace app
