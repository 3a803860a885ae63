// Doors' exchange slots, each a memory file of one door's own, made and mapped ahead by a thread
// of their own and unmapped by it after the door.
//
// A map or unmap takes the process's memory-map lock, which the password workers' hashes take
// too, for their large scratch memory: the loop that mapped a starting door's slot itself waited
// on that lock while calls logged in. So the loop only takes a slot that is ready and hands back
// one that is done with; a slot is never used by a second door (a process a door left behind may
// still map it), so each one is fresh, and holds nothing of another door's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "wire/link_protocol.h"

namespace sim {

struct MappedSlot {
    int fd = -1;  // the memory file, for the door to map
    wire::ExchangeSlot* slot = nullptr;  // the host's mapping of it
    bool made() const { return slot != nullptr; }
};

class ExchangeSlots {
public:
    ExchangeSlots() = default;
    ~ExchangeSlots();
    ExchangeSlots(const ExchangeSlots&) = delete;
    ExchangeSlots& operator=(const ExchangeSlots&) = delete;

    // A fresh slot: one made ahead, or made now when none is ready; none (made() false) when the
    // kernel refuses a memory file (the door's socket carries everything then).
    MappedSlot take();
    // A slot whose door is gone: unmapped later, off the caller's thread. Its file's descriptor is
    // the caller's to close.
    void give_back(wire::ExchangeSlot* slot);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MappedSlot> ready_;
    std::vector<wire::ExchangeSlot*> retired_;
    bool stopping_ = false;
    // Started at the first take, so that nothing forked before a door ever starts (the door
    // starter) is forked from a process with this thread.
    std::thread worker_;
};

}  // namespace sim
