// Finding the host and attaching to the node it started the door for.
#include "door/link/frame_buffer.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/clock.h"
#include "door/platform/door_state.h"
#include "door/platform/raise.h"
#include "door/platform/standard_output.h"

namespace host {

HostLink link;
const platform::StateRecord link_record{link};

uint16_t door_host_present() {
    wire::Registers regs;
    regs.ax = wire::make_word(contract::kPresenceFunction, 0);
    platform::raise(wire::kVectorDos, regs);
    return regs.ax == contract::kHostSignature ? regs.bx : 0;
}

namespace {

// How long the host has to hand over the go-ahead, in whole seconds of the machine's clock.
constexpr int64_t kGoAheadSeconds = 20;

uint16_t node_data_word(size_t offset) { return contract::load_u16(link.node_data + offset); }

void take_node_data() {
    namespace nd = contract::node_data;
    link.node = node_data_word(nd::kNode);
    link.input_queue = node_data_word(nd::kInputQueue);
    link.request_queue = node_data_word(nd::kRequestQueue);
    link.node_count = node_data_word(nd::kNodeCount);
    link.user_table = contract::load_far(link.node_data + nd::kUserTable);
    link.port_table = contract::load_far(link.node_data + nd::kPortTable);
    link.caller_record =
        contract::far_plus(link.user_table, static_cast<size_t>(link.node) * contract::kUserRecordSize);
    link.port_entry =
        contract::far_plus(link.port_table, static_cast<size_t>(link.node) * contract::kPortEntrySize);
}

// No window was left for a frame's buffer: every one is held by frames in flight, which the
// door's own operations never come near. The frame buffer's window is held for the whole run,
// so this line still goes out.
void report_windows_gone(size_t length) {
    door_logf("paywick: every far window is held; none for %zu bytes", length);
}

}  // namespace

// Without a host the door says so on the local screen and ends with 0; with one it waits on
// queue 1 for the go-ahead, polling and yielding so that the host can run. Terminate, or no
// go-ahead within 20 seconds, ends the door with 0 as well.
uint16_t door_attach() {
    if (door_host_present() == 0) {
        platform::write_standard_output("Marrick BBS 7.05 not running.\n");
        door_exit(0);
    }
    const wire::FarAddress cell = platform::far_of(link.task_table_cell, sizeof link.task_table_cell);
    link.task_number = kernel_task_number(cell);
    kernel_task_table(cell);
    // Every frame is built in the frame buffer and every receive lands there: its window is held
    // for the run, so that no other buffer's window ever takes its place.
    platform::hold_window(frame_address());
    platform::set_windows_gone_hook(report_windows_gone);

    const wire::FarAddress node_data = platform::far_of(link.node_data, sizeof link.node_data);
    contract::store_u16(link.node_data + contract::node_data::kType, 0);
    const int64_t deadline = platform::clock_seconds() + kGoAheadSeconds;
    for (;;) {
        if (platform::clock_seconds() > deadline) door_exit(0);
        if (kernel_queue_waiting(contract::kQueueGoAhead) != 0) {
            door_receive(contract::kQueueGoAhead, node_data, contract::node_data::kSize);
            if (node_data_word(contract::node_data::kType) == contract::kFrameTerminate) door_exit(0);
        }
        kernel_yield();
        if (node_data_word(contract::node_data::kType) == contract::kFrameNodeData) break;
    }
    take_node_data();
    return link.node;
}

}  // namespace host
