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
    // When the answer to a try from `address` for `name`, asked at `now`, is given: after the
    // answer before it to that address and for that name, by the delay of the tallies, in which
    // a slowed tally counts each answer still to come as a failure. Slowed tries sent at once
    // are answered one after another, each as late as it would be had the caller waited for the
    // one before.
    int64_t answer_at(const std::string& address, std::string_view name, int64_t now);
    // The answer answer_at promised for `at` has been given (then failed() counts a failure).
    void answered(const std::string& address, std::string_view name, int64_t at);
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
    static int pending(Tally& tally, const std::string& key, int64_t now, int64_t& last);

    LoginLimitSettings settings_;
    Tally by_address_;
    Tally by_name_;  // names folded to lower case
    Tally registrations_;
    // Answers promised and not yet given, per address and per name (folded).
    Tally due_to_address_;
    Tally due_for_name_;
    std::map<std::string, int64_t> logged_at_;
};

}  // namespace sim
