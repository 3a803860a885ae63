// The door's link state: one per run, filled once by door_attach.
#pragma once

#include <cstdint>

#include "wire/host_contract.h"
#include "door/platform/far.h"

namespace host {

struct HostLink {
    uint16_t node = 0;
    uint16_t input_queue = 0;
    uint16_t request_queue = 0;
    uint16_t task_number = 0;
    uint16_t node_count = 0;
    // Handed to kernel services 17 and 18; then holds the task table's far address.
    uint8_t task_table_cell[4] = {};
    wire::FarAddress user_table{};
    wire::FarAddress caller_record{};
    wire::FarAddress port_table{};
    wire::FarAddress port_entry{};
    uint8_t node_data[contract::node_data::kSize] = {};
    // The host's version text: at most 9 characters and the terminating zero.
    char host_version[contract::kVersionTextMax + 1] = {};
    // Which record request the host understands, set by door_host_version from the version
    // (before "6.65": the old one).
    bool old_host = false;
    // Every frame of the terminal operations is built, sent and received here.
    uint8_t frame_buffer[contract::message::kFrameBufferSize] = {};
};

extern HostLink link;

}  // namespace host
