// The host's multitasking kernel as data: bounded message queues and the one shared lock.
// Which task waits for what is the machine's (machine.h); this is only the bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "sim/machine/frames.h"

namespace sim {

// Queues are named by 32-bit numbers: the doors' 16-bit queue numbers, and above them queues the
// host keeps for itself (each node's go-ahead queue).
class Kernel {
public:
    // A queue holds at most this many frames; a send to a full queue is answered -1.
    static constexpr size_t kQueueDepth = 64;
    // All queues together hold at most this many bytes, so that a door sending to queue after
    // queue that nobody reads cannot take all memory (65536 queues of 64 frames of up to 64 KiB
    // each). 16 MiB is over three times what the input queues of all 64 nodes hold when full of
    // typed lines (64 x 64 x 1204 bytes).
    static constexpr size_t kMaxQueuedBytes = size_t{16} << 20;

    // False when the queue is full, or all queues together are. The host's own frames to a door
    // (`forced`) always go in: a terminate must not be lost behind unread lines.
    bool push(uint32_t queue, Frame frame, bool forced = false);
    bool waiting(uint32_t queue) const;
    std::optional<Frame> take(uint32_t queue);
    size_t depth(uint32_t queue) const;

    // The shared lock: taken by one task at a time.
    bool lock_free() const { return !holder_; }
    std::optional<uint16_t> lock_holder() const { return holder_; }
    void take_lock(uint16_t task) { holder_ = task; }
    // Released when `task` holds it; false otherwise.
    bool release_lock(uint16_t task);

private:
    std::map<uint32_t, std::deque<Frame>> queues_;
    size_t queued_bytes_ = 0;
    std::optional<uint16_t> holder_;
};

}  // namespace sim
