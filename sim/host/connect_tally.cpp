/*
 * A connection is told only while both its address's minute and the one shared by all addresses
 * have room. A minute runs from the first connection it counts, not from the clock's. tell() picks
 * the address's Minute, and take() checks and charges the shared one.
 */
#include "sim/host/connect_tally.h"

namespace sim {

namespace {

constexpr int64_t kMinute = 60'000'000;

}  // namespace

bool ConnectTally::take(Minute& minute, int most, int64_t now) {
    if (now - minute.began >= kMinute) minute = Minute{now, 0};
    if (minute.told >= most) return false;
    ++minute.told;
    return true;
}

void ConnectTally::forget_before(int64_t now) {
    for (auto it = by_address_.begin(); it != by_address_.end();) {
        it = now - it->second.began >= kMinute ? by_address_.erase(it) : std::next(it);
    }
}

bool ConnectTally::tell(const std::string& address, int64_t now) {
    if (by_address_.size() >= kMostAddresses && by_address_.count(address) == 0) forget_before(now);
    // Every address's minute is still running: a new one is counted, not told.
    if (by_address_.size() >= kMostAddresses && by_address_.count(address) == 0) return false;
    Minute& minute = by_address_[address];
    if (minute.began == 0 && minute.told == 0) minute.began = now;
    if (now - minute.began >= kMinute) minute = Minute{now, 0};
    if (minute.told >= kToldPerAddress) return false;
    // Asked last, because take() counts what it grants: an address past its own 20 must not use up
    // the 600 shared by all.
    if (!take(in_all_, kToldInAll, now)) return false;
    ++minute.told;
    return true;
}

}  // namespace sim
