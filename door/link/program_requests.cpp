// Starting another program on the door's node: as a door of its own that takes the door's
// go-ahead, or with its output captured and relayed to the caller.
#include <cstring>

#include "door/link/further_requests.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/serial.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "door/platform/far.h"

namespace host {

namespace {

namespace ps = contract::program_start;

struct ProgramStartState {
    char name[ps::kNameMax + 1] = {};
    // Where a refused start's go-ahead frame is taken back to.
    uint8_t taken_back[ps::kTakeBackSize] = {};
    // port_activity as it was before door_run_program wrote the program's name there.
    uint8_t kept_activity[contract::kPortActivitySize] = {};
    // One piece of captured output and its terminating zero.
    char captured[ps::kCapturedPiece + 1] = {};
};

ProgramStartState starts;
const platform::StateRecord starts_record{starts};

void take_program_name(const char* command) {
    size_t n = 0;
    // A blank is a space or a tab, as the kernel splits the command text.
    while (n < ps::kNameMax && command[n] != '\0' && command[n] != ' ' && command[n] != '\t') ++n;
    std::memcpy(starts.name, command, n);
    starts.name[n] = '\0';
}

wire::FarAddress command_address(const char* command) {
    return platform::far_of(command, std::strlen(command) + 1);
}

// Service 19, asked until it knows: the new task's number, negative when the start failed.
int16_t started_task() {
    for (;;) {
        const uint16_t answer = kernel_started_task();
        if (answer != 0) return static_cast<int16_t>(answer);
        kernel_yield();
    }
}

// The task's entry in the kernel's task table, or nullptr when the table does not reach that
// far (a task number the kernel never gave out).
const uint8_t* task_entry(int16_t task) {
    if (task < 0) return nullptr;
    const size_t at = static_cast<size_t>(task) * contract::kTaskEntrySize;
    const wire::FarAddress table = contract::load_far(link.task_table_cell);
    if (table.offset + at + contract::kTaskEntrySize > 0x10000) return nullptr;
    return platform::host_memory(contract::far_plus(table, at), contract::kTaskEntrySize);
}

// A task without an entry has nothing to wait for: it counts as ended.
bool task_ended(int16_t task) {
    const uint8_t* entry = task_entry(task);
    return entry == nullptr || contract::load_s16(entry + contract::kTaskEndedWord) == -1;
}

// While a started program runs, the caller may hang up: the door then ends as the host would
// end it on terminate.
void watch_carrier() {
    if ((serial_status(link.node) & contract::kStatusCarrierDetect) != 0) return;
    kernel_pause(contract::kPauseBeforeCarrierExit);
    door_exit(0);
}

uint8_t* port_activity() {
    uint8_t* entry = platform::host_memory(link.port_entry, contract::kPortEntrySize);
    return entry == nullptr ? nullptr : entry + contract::kPortActivity;
}

// One piece of what the task has written, at most 1024 bytes, sent on to the caller. False when
// nothing was waiting.
bool relay_captured_piece(int16_t task) {
    const uint16_t t = static_cast<uint16_t>(task);
    if (static_cast<int16_t>(kernel_captured_waiting(t)) <= 0) return false;
    const wire::FarAddress buffer = platform::far_of(starts.captured, ps::kCapturedPiece);
    uint16_t got = kernel_read_captured(t, buffer, ps::kCapturedPiece);
    if (got == 0) return false;
    if (got > ps::kCapturedPiece) got = ps::kCapturedPiece;
    starts.captured[got] = '\0';
    door_write(starts.captured);
    return true;
}

}  // namespace

// The shared lock is held from before the go-ahead goes on queue 1 until the start is settled,
// so that no other starting program takes this door's go-ahead, and a refused start takes its
// own frame back.
int16_t door_start_program(const char* command, uint16_t start_value) {
    take_program_name(command);
    kernel_lock();
    while (kernel_queue_waiting(contract::kQueueGoAhead) != 0) kernel_yield();
    door_send(contract::kQueueGoAhead, platform::far_of(link.node_data, sizeof link.node_data),
              static_cast<uint16_t>(contract::node_data::kSize));
    door_logf("Starting door : %s", starts.name);
    int16_t result = -1;
    if (kernel_start_program(command_address(command), start_value, contract::kStartProgramDx) ==
        contract::kStartAccepted) {
        result = started_task();
    }
    if (result < 0) {
        door_receive(contract::kQueueGoAhead, platform::far_of(starts.taken_back, sizeof starts.taken_back),
                     ps::kTakeBackSize);
    }
    kernel_unlock();
    return result;
}

void door_wait_task(int16_t task) {
    while (!task_ended(task)) {
        watch_carrier();
        kernel_yield();
    }
}

// The name is in port_activity before the program starts, so that the program finds it there
// however soon it looks; the kept name comes back after the run, or at once when the start fails.
int16_t door_run_program(const char* command, uint16_t start_value) {
    take_program_name(command);
    uint8_t* activity = port_activity();
    if (activity != nullptr) {
        std::memcpy(starts.kept_activity, activity, contract::kPortActivitySize);
        std::memset(activity, 0, contract::kPortActivitySize);
        std::memcpy(activity, starts.name, std::strlen(starts.name));
    }
    const int16_t task = door_start_program(command, start_value);
    if (task >= 0) door_wait_task(task);
    if (activity != nullptr) std::memcpy(activity, starts.kept_activity, contract::kPortActivitySize);
    return task;
}

// Output that the program wrote just before it ended is still relayed: the task table may show
// the end before the door has read the last piece.
int16_t door_run_captured(const char* command, uint16_t start_value) {
    if (kernel_start_captured(command_address(command), start_value, contract::kStartProgramDx) == 0) {
        return -1;
    }
    const int16_t task = started_task();
    if (task < 0) return task;
    while (!task_ended(task)) {
        watch_carrier();
        relay_captured_piece(task);
        kernel_yield();
    }
    do {
        watch_carrier();
    } while (relay_captured_piece(task));
    return task;
}

}  // namespace host
