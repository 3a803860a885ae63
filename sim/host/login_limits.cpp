#include "sim/host/login_limits.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kHour = 3600 * kSecond;
// Each tally keeps the newest few times only: enough to reach the longest delay, or the
// largest registration limit an hour, and no more whatever an attacker sends.
constexpr size_t kTimesKept = 64;
// Past this many addresses or names, the oldest tallies go: an attacker who calls from
// everywhere at once grows the host's memory by no more than this.
constexpr size_t kMaxTallies = 10000;
// Machine time past its due time after which an answer still not given is taken as lost.
constexpr int64_t kForgottenAnswer = 60 * kSecond;

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

void LoginLimits::add(Tally& tally, const std::string& key, int64_t now) {
    if (tally.size() >= kMaxTallies && tally.count(key) == 0) {
        auto oldest = std::min_element(tally.begin(), tally.end(), [](const auto& a, const auto& b) {
            return (a.second.empty() ? 0 : a.second.back()) < (b.second.empty() ? 0 : b.second.back());
        });
        tally.erase(oldest);
    }
    std::deque<int64_t>& times = tally[key];
    times.push_back(now);
    while (times.size() > kTimesKept) times.pop_front();
}

int LoginLimits::count(Tally& tally, const std::string& key, int64_t window, int64_t now) {
    const auto found = tally.find(key);
    if (found == tally.end()) return 0;
    std::deque<int64_t>& times = found->second;
    while (!times.empty() && times.front() <= now - window) times.pop_front();
    if (times.empty()) {
        tally.erase(found);
        return 0;
    }
    return static_cast<int>(times.size());
}

int64_t LoginLimits::delay_for(int failures) const {
    if (failures < settings_.free_failures) return 0;
    const int doublings = std::min(failures - settings_.free_failures, 30);
    return std::min(settings_.max_delay, kSecond << doublings);
}

void LoginLimits::failed(const std::string& address, std::string_view name, int64_t now) {
    add(by_address_, address, now);
    // An empty name is no account's: it slows its address only.
    if (!name.empty()) add(by_name_, folded(name), now);
}

int64_t LoginLimits::delay(const std::string& address, std::string_view name, int64_t now) {
    const int failures = std::max(count(by_address_, address, settings_.failure_window, now),
                                  count(by_name_, folded(name), settings_.failure_window, now));
    return delay_for(failures);
}

int LoginLimits::pending(Tally& tally, const std::string& key, int64_t now, int64_t& last) {
    const auto found = tally.find(key);
    if (found == tally.end()) return 0;
    std::deque<int64_t>& times = found->second;
    // An answer long overdue was never given (its job was lost with the host's worker): it
    // holds nothing up for ever.
    while (!times.empty() && times.front() <= now - kForgottenAnswer) times.pop_front();
    if (times.empty()) {
        tally.erase(found);
        return 0;
    }
    last = std::max(last, *std::max_element(times.begin(), times.end()));
    return static_cast<int>(times.size());
}

int64_t LoginLimits::answer_at(const std::string& address, std::string_view name, int64_t now) {
    const std::string folded_name = folded(name);
    int64_t last = now;
    // Each answer still to come counts as the failure it may be: tries sent at once wait as they
    // would have one after another. For an address only once its tally is slowed, so callers who
    // log in at once from one address (a household, an office: each with a name of their own)
    // are answered at once; for a name always, as one name tried from many addresses at once is
    // a guesser's, not a household's.
    const auto failures = [&](Tally& tally, Tally& due, const std::string& key, bool always) {
        const int failed = count(tally, key, settings_.failure_window, now);
        const int waiting = pending(due, key, now, last);
        return always || failed >= settings_.free_failures ? failed + waiting : failed;
    };
    const int from_address = failures(by_address_, due_to_address_, address, false);
    const int for_name = folded_name.empty() ? 0 : failures(by_name_, due_for_name_, folded_name, true);
    const int64_t at = last + delay_for(std::max(from_address, for_name));
    add(due_to_address_, address, at);
    if (!folded_name.empty()) add(due_for_name_, folded_name, at);
    return at;
}

void LoginLimits::answered(const std::string& address, std::string_view name, int64_t at) {
    const auto drop = [at](Tally& tally, const std::string& key) {
        const auto found = tally.find(key);
        if (found == tally.end()) return;
        const auto one = std::find(found->second.begin(), found->second.end(), at);
        if (one != found->second.end()) found->second.erase(one);
        if (found->second.empty()) tally.erase(found);
    };
    drop(due_to_address_, address);
    if (!name.empty()) drop(due_for_name_, folded(name));
}

int LoginLimits::failures_from(const std::string& address, int64_t now) {
    return count(by_address_, address, settings_.failure_window, now);
}

bool LoginLimits::time_to_log(const std::string& address, int64_t now) {
    if (logged_at_.size() >= kMaxTallies) {
        for (auto it = logged_at_.begin(); it != logged_at_.end();) {
            it = it->second <= now - 60 * kSecond ? logged_at_.erase(it) : std::next(it);
        }
        if (logged_at_.size() >= kMaxTallies) logged_at_.erase(logged_at_.begin());
    }
    const auto found = logged_at_.find(address);
    if (found != logged_at_.end() && found->second > now - 60 * kSecond) return false;
    logged_at_[address] = now;
    return true;
}

bool LoginLimits::may_register(const std::string& address, int64_t now) {
    return count(registrations_, address, kHour, now) < settings_.registrations_per_hour;
}

void LoginLimits::registered(const std::string& address, int64_t now) { add(registrations_, address, now); }

}  // namespace sim
