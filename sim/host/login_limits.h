// What the host remembers about logins across connections, so that one caller cannot guess
// passwords at a line's pace by calling again, nor file accounts without end: failed attempts
// per address and per account name, and registrations per address. Times are the machine
// clock's microseconds, given by the caller of each function, so a test can step them.
//
// Every front (telnet today) asks the same record, so they share its limits.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace sim {

struct LoginLimitSettings {
    // Failures within this window count; this many are free, then each answer waits
    // 1 s, 2 s, 4 s, ... up to max_delay.
    int64_t failure_window = 15 * 60 * 1000000LL;
    int free_failures = 3;
    int64_t max_delay = 30 * 1000000LL;
    // New accounts per address within an hour; 0: none.
    int registrations_per_hour = 3;
};

class LoginLimits {
public:
    explicit LoginLimits(LoginLimitSettings settings = {}) : settings_(settings) {}

    // A failed attempt from `address` for `name` (a wrong password and an unknown name alike).
    void failed(const std::string& address, std::string_view name, int64_t now);
    // How long the next answer to `address` about `name` waits: the longer of the two tallies.
    int64_t delay(const std::string& address, std::string_view name, int64_t now);
    // Failures from `address` within the window.
    int failures_from(const std::string& address, int64_t now);
    // True at most once a minute per address, for a log line about its failures.
    bool time_to_log(const std::string& address, int64_t now);

    bool may_register(const std::string& address, int64_t now);
    void registered(const std::string& address, int64_t now);

private:
    using Tally = std::map<std::string, std::deque<int64_t>>;
    static void add(Tally& tally, const std::string& key, int64_t now);
    int count(Tally& tally, const std::string& key, int64_t window, int64_t now);
    int64_t delay_for(int failures) const;

    LoginLimitSettings settings_;
    Tally by_address_;
    Tally by_name_;  // names folded to lower case
    Tally registrations_;
    std::map<std::string, int64_t> logged_at_;
};

// "ADDR" of a peer written "ADDR:PORT" or "[ADDR]:PORT".
std::string address_of_peer(const std::string& peer);

}  // namespace sim
