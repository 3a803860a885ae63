/*
 * Backs the memory shared with doors by a memory file and converts between linear offsets in it
 * and segment:offset addresses. create() has to succeed before the entry accessors or set_clock()
 * run, since they add to base_ unchecked. Far addresses are resolved by at(), which takes its
 * bounds from remaining().
 */
#include "sim/machine/shared_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

SharedRegion::~SharedRegion() {
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
}

std::optional<std::string> SharedRegion::create() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, a kEnd of 5000 would give 8192. remaining()
    // counts that padding as inside the region.
    size_ = (SharedLayout::kEnd + page - 1) / page * page;
    fd_ = memfd_create("marrick-shared", MFD_CLOEXEC);
    if (fd_ < 0) return std::string("memfd_create: ") + std::strerror(errno);
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) return std::string("ftruncate: ") + std::strerror(errno);
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) return std::string("mmap: ") + std::strerror(errno);
    // Set only after mmap succeeds, so after a failure the destructor closes the descriptor but
    // unmaps nothing.
    base_ = static_cast<uint8_t*>(mapped);
    // Every task-table entry starts out as a task that is not running.
    for (int task = 0; task < kTaskCount; ++task) {
        contract::store_u16(task_entry(task) + contract::kTaskEndedWord, 0xFFFF);
    }
    return std::nullopt;
}

void SharedRegion::set_clock(int64_t base_micros, int64_t real_start_ns, double rate) {
    auto* clock = reinterpret_cast<wire::SharedClock*>(base_ + SharedLayout::kClock);
    uint64_t rate_bits = 0;
    // The atomic store builtin takes integers, so the double travels as its bit pattern.
    std::memcpy(&rate_bits, &rate, sizeof rate_bits);
    const uint32_t sequence = __atomic_load_n(&clock->sequence, __ATOMIC_RELAXED);
    // Odd while the fields change: 4 becomes 5 here and 6 at the end.
    __atomic_store_n(&clock->sequence, sequence + 1, __ATOMIC_RELAXED);
    // Each field released, so a reader that sees a new one sees the odd count too.
    __atomic_store_n(&clock->base_micros, base_micros, __ATOMIC_RELEASE);
    __atomic_store_n(&clock->real_start_ns, real_start_ns, __ATOMIC_RELEASE);
    __atomic_store_n(&clock->rate_bits, rate_bits, __ATOMIC_RELEASE);
    __atomic_store_n(&clock->sequence, sequence + 2, __ATOMIC_RELEASE);
}

wire::FarAddress SharedRegion::far_of_linear(size_t linear) {
    // Linear 40 gives offset 8 in segment kHostSegmentFirst + 2.
    return wire::FarAddress{static_cast<uint16_t>(linear % 16),
                                static_cast<uint16_t>(wire::kHostSegmentFirst + linear / 16)};
}

size_t SharedRegion::remaining(wire::FarAddress address) const {
    if (address.segment < wire::kHostSegmentFirst || address.segment > wire::kHostSegmentLast) return 0;
    const size_t linear = static_cast<size_t>(address.segment - wire::kHostSegmentFirst) * 16 + address.offset;
    return linear < size_ ? size_ - linear : 0;
}

uint8_t* SharedRegion::at(wire::FarAddress address, size_t length) {
    const size_t left = remaining(address);
    // Zero is tested separately because a length of 0 would otherwise pass for an address outside
    // the region.
    if (left == 0 || length > left) return nullptr;
    const size_t linear = static_cast<size_t>(address.segment - wire::kHostSegmentFirst) * 16 + address.offset;
    return base_ + linear;
}

}  // namespace sim
