// Every access to tollex.tot lies between the kernel lock and its release, so that two nodes
// counting at once are both counted; the sharing modes guard it against other programs. Nothing
// is shown to the caller while the lock is held, since an output may end the door.
#include "door/app/redemption_totals.h"

#include <cstring>

#include "door/app/start_settings.h"
#include "wire/host_contract.h"
#include "wire/totals_file.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/dos_file.h"
#include "door/platform/door_state.h"

namespace app {

namespace {

namespace tt = contract::totals;
using platform::DosFile;
using platform::FileAccess;
using platform::FileMode;
using platform::FileShare;
using platform::OpenOptions;

constexpr const char* kTotalsPath = "tollex.tot";

// The caller's answer to the prompt is cut to 2 characters; door_read_line needs the zero.
constexpr uint16_t kAnswerLimit = 2;

struct TotalsState {
    tt::Record record;
    uint8_t bytes[tt::kSize] = {};
    DosFile file;
    char answer[kAnswerLimit + 1] = {};
    // The record read back after a failed close, and one byte more to see that it is all.
    uint8_t stored[tt::kSize + 1] = {};
};

TotalsState state;
const platform::StateRecord state_record{state};

// Loads the file's bytes (those it lacks read as zero). False when the file is there but cannot
// be read: counting on from zero would then overwrite the stored totals.
bool load_totals(bool& missing) {
    std::memset(state.bytes, 0, sizeof state.bytes);
    missing = false;
    DosFile& file = state.file;
    if (!platform::dos_open(file, kTotalsPath, {FileAccess::Read, FileMode::Binary, FileShare::DenyWrite})) {
        missing = file.open_failure == platform::OpenFailure::Missing;
        return missing;
    }
    platform::dos_read(file, state.bytes, sizeof state.bytes);
    const bool read = !file.read_failed;
    platform::dos_close(file);
    return read;
}

// After a failed close the record may or may not have reached the file: it did when the file
// holds exactly the bytes written, and the count then stands, as an append's line does.
bool record_stands() {
    DosFile& file = state.file;
    if (!platform::dos_open(file, kTotalsPath, {FileAccess::Read, FileMode::Binary, FileShare::DenyWrite})) {
        return false;
    }
    const bool stands = platform::dos_read(file, state.stored, sizeof state.stored) == tt::kSize &&
                        std::memcmp(state.stored, state.bytes, tt::kSize) == 0;
    platform::dos_close(file);
    return stands;
}

// A write that fails (a full disk) leaves the file as it was, never half a record; a file that
// was missing and is still empty goes again, so that option H still says there are no orders.
bool store_totals(bool missing) {
    DosFile& file = state.file;
    const OpenOptions options{FileAccess::ReadWrite, FileMode::Binary, FileShare::DenyReadWrite, true};
    if (!platform::dos_open(file, kTotalsPath, options)) return false;
    const bool written = platform::dos_overwrite_whole(file, state.bytes, sizeof state.bytes);
    // Removed while still held, so that no other open meets the empty file.
    if (!written && missing && platform::dos_empty(file)) platform::dos_remove(kTotalsPath);
    const bool closed = platform::dos_close(file);
    return written && (closed || record_stands());
}

}  // namespace

bool count_redemption_in_lock() {
    bool missing = false;
    if (!load_totals(missing)) return false;
    state.record = tt::from_bytes(state.bytes);
    tt::roll_over(state.record, settings.start_time);
    ++state.record.today;
    ++state.record.this_month;
    ++state.record.grand_total;
    tt::to_bytes(state.record, state.bytes);
    return store_totals(missing);
}

void tell_count_lost() { host::door_write("Error opening tollex.tot\r"); }

void count_redemption() {
    host::kernel_lock();
    const bool counted = count_redemption_in_lock();
    host::kernel_unlock();
    if (!counted) tell_count_lost();
}

void show_totals() {
    host::kernel_lock();
    bool missing = false;
    const bool loaded = load_totals(missing);
    host::kernel_unlock();
    if (!loaded || missing) {
        host::door_print("Error opening tollex.tot - no orders yet\r");
        return;
    }
    state.record = tt::from_bytes(state.bytes);
    tt::roll_over(state.record, settings.start_time);
    host::door_print("\r   Redemption Totals\r\r");
    host::door_print("   %d Today\r", static_cast<int16_t>(state.record.today));
    host::door_print("   %d Yesterday\r", static_cast<int16_t>(state.record.yesterday));
    host::door_print("   %d This Month\r", static_cast<int16_t>(state.record.this_month));
    host::door_print("   %lu Grand Total\r", static_cast<unsigned long>(state.record.grand_total));
    host::door_print("\r> ");
    host::door_read_line(state.answer, kAnswerLimit);
}

}  // namespace app
