/*
 * Keeps frames first in, first out per queue number, under one byte total that push raises and
 * take lowers by the same frame's size.
 */
#include "sim/machine/kernel.h"

namespace sim {

bool Kernel::push(uint32_t queue, Frame frame, bool forced) {
    std::deque<Frame>& q = queues_[queue];
    // An unforced 65th frame is refused, but one that brings the total to exactly kMaxQueuedBytes
    // still goes in.
    if (!forced && (q.size() >= kQueueDepth || queued_bytes_ + frame.size() > kMaxQueuedBytes)) return false;
    // Counted before the move, after which the frame's size can't be relied on.
    queued_bytes_ += frame.size();
    q.push_back(std::move(frame));
    return true;
}

bool Kernel::waiting(uint32_t queue) const {
    const auto found = queues_.find(queue);
    return found != queues_.end() && !found->second.empty();
}

std::optional<Frame> Kernel::take(uint32_t queue) {
    const auto found = queues_.find(queue);
    if (found == queues_.end() || found->second.empty()) return std::nullopt;
    Frame frame = std::move(found->second.front());
    found->second.pop_front();
    queued_bytes_ -= frame.size();
    return frame;
}

size_t Kernel::depth(uint32_t queue) const {
    const auto found = queues_.find(queue);
    return found == queues_.end() ? 0 : found->second.size();
}

bool Kernel::release_lock(uint16_t task) {
    // A free lock equals no task number, not even 0, so releasing it also gives false.
    if (holder_ != task) return false;
    holder_.reset();
    return true;
}

}  // namespace sim
