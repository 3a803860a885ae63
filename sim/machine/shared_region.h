// The host's shared memory: a memory file that marrick-sim and every door map read-write. It
// holds the user table, the port table and the kernel's task table, each at offset 0 of a host
// segment of its own (linear = (segment - kHostSegmentFirst) * 16 + offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "wire/host_contract.h"
#include "wire/far_address.h"
#include "wire/link_protocol.h"

namespace sim {

// Task numbers index the task table: 128 tasks is far more than 64 nodes' doors and the
// programs they start.
constexpr int kTaskCount = 128;

constexpr size_t round_to_paragraph(size_t n) { return (n + 15) / 16 * 16; }

struct SharedLayout {
    // Tables hold entries 0..kMaxNodes, so that every node number 1..64 has its own entry.
    static constexpr size_t kTableEntries = contract::kMaxNodes + 1;
    static constexpr size_t kUserTable = 0;
    static constexpr size_t kPortTable = round_to_paragraph(kUserTable + kTableEntries * contract::kUserRecordSize);
    static constexpr size_t kTaskTable = round_to_paragraph(kPortTable + kTableEntries * contract::kPortEntrySize);
    // The serial ports' status words (wire/link_protocol.h), the machine's own state.
    static constexpr size_t kPortStatus = round_to_paragraph(kTaskTable + kTaskCount * contract::kTaskEntrySize);
    // The machine's clock (wire/link_protocol.h), on a paragraph so its words are aligned.
    static constexpr size_t kClock = round_to_paragraph(kPortStatus + wire::kPortStatusCount * 2);
    static constexpr size_t kEnd = kClock + sizeof(wire::SharedClock);
    static_assert(kTableEntries * contract::kUserRecordSize <= 0xFFFF, "a node's entry is reached by a 16-bit offset");
};

class SharedRegion {
public:
    SharedRegion() = default;
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    // Makes the memory file and maps it; the reason when that fails.
    std::optional<std::string> create();
    int fd() const { return fd_; }

    uint8_t* user_entry(int node) { return base_ + SharedLayout::kUserTable + node * contract::kUserRecordSize; }
    uint8_t* port_entry(int node) { return base_ + SharedLayout::kPortTable + node * contract::kPortEntrySize; }
    uint8_t* task_entry(int task) { return base_ + SharedLayout::kTaskTable + task * contract::kTaskEntrySize; }
    // What int 14h 03h answers for `port` (0 .. wire::kPortStatusCount - 1), read by doors at any
    // time: stored whole, as one word.
    void set_port_status(int port, uint16_t status) {
        __atomic_store_n(reinterpret_cast<uint16_t*>(base_ + SharedLayout::kPortStatus) + port, status,
                         __ATOMIC_RELEASE);
    }

    // The machine's clock as doors compute it, rewritten under its sequence count; the host is
    // its one writer.
    void set_clock(int64_t base_micros, int64_t real_start_ns, double rate);

    static wire::FarAddress far_of_linear(size_t linear);
    static wire::FarAddress user_table() { return far_of_linear(SharedLayout::kUserTable); }
    static wire::FarAddress port_table() { return far_of_linear(SharedLayout::kPortTable); }
    static wire::FarAddress task_table() { return far_of_linear(SharedLayout::kTaskTable); }

    // The bytes behind a host far address, or nullptr when [address, +length) is not inside.
    uint8_t* at(wire::FarAddress address, size_t length);
    // How many bytes from a host far address to the region's end (0: not in the region).
    size_t remaining(wire::FarAddress address) const;

private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace sim
