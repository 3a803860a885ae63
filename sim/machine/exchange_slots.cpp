#include "sim/machine/exchange_slots.h"

#include <sys/mman.h>
#include <unistd.h>

#include "wire/host_contract.h"

namespace sim {

namespace {

// Slots kept ready: one for every node, so that all of them starting at once take a slot made
// ahead (each is three pages and a descriptor).
constexpr size_t kReadySlots = contract::kMaxNodes;

MappedSlot make_slot() {
    MappedSlot made;
    made.fd = memfd_create("marrick-exchange", MFD_CLOEXEC);
    if (made.fd < 0) return made;
    void* mapped = MAP_FAILED;
    if (ftruncate(made.fd, static_cast<off_t>(sizeof(wire::ExchangeSlot))) == 0) {
        mapped = mmap(nullptr, sizeof(wire::ExchangeSlot), PROT_READ | PROT_WRITE, MAP_SHARED, made.fd, 0);
    }
    if (mapped == MAP_FAILED) {
        close(made.fd);
        made.fd = -1;
        return made;
    }
    made.slot = static_cast<wire::ExchangeSlot*>(mapped);
    return made;
}

void unmap(wire::ExchangeSlot* slot) { munmap(slot, sizeof(wire::ExchangeSlot)); }

}  // namespace

ExchangeSlots::~ExchangeSlots() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    for (MappedSlot& ready : ready_) {
        unmap(ready.slot);
        close(ready.fd);
    }
    for (wire::ExchangeSlot* slot : retired_) unmap(slot);
}

MappedSlot ExchangeSlots::take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        if (!ready_.empty()) {
            const MappedSlot taken = ready_.back();
            ready_.pop_back();
            changed_.notify_all();
            return taken;
        }
    }
    changed_.notify_all();
    return make_slot();
}

void ExchangeSlots::give_back(wire::ExchangeSlot* slot) {
    if (slot == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable()) {
            unmap(slot);  // no thread to hand it to
            return;
        }
        retired_.push_back(slot);
    }
    changed_.notify_all();
}

void ExchangeSlots::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !retired_.empty() || ready_.size() < kReadySlots; });
        if (stopping_) return;
        std::vector<wire::ExchangeSlot*> retired = std::move(retired_);
        retired_.clear();
        const bool short_of_slots = ready_.size() < kReadySlots;
        lock.unlock();
        for (wire::ExchangeSlot* slot : retired) unmap(slot);
        MappedSlot made;
        if (short_of_slots) made = make_slot();
        lock.lock();
        if (made.made()) {
            ready_.push_back(made);
        } else if (short_of_slots) {
            // The kernel refuses memory files for now: the loop makes its own until a door ends.
            changed_.wait(lock, [this] { return stopping_ || !retired_.empty(); });
            if (stopping_) return;
        }
    }
}

}  // namespace sim
