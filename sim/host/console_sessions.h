// The sysop's console sessions: a logged-in sysop's browser holds a session's id in a cookie and
// sends the session's CSRF token with every request that changes anything. Each id and token is
// 128 bits from the system's random source, shown once (at the login) and compared in constant
// time; a session ends at its logout, after kIdleMicros of machine time without a request, or
// when more than kMostSessions are held (the least recently used goes first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ConsoleSession {
    std::string id;    // 32 hex digits
    std::string csrf;  // 32 hex digits
    std::string name;  // the sysop's account name, as filed
    int64_t last_used = 0;  // machine micros
};

class ConsoleSessions {
public:
    // 30 minutes without a request, by the machine clock (which --clock-rate speeds up).
    static constexpr int64_t kIdleMicros = 30LL * 60 * 1000000;
    // Sessions held at once: a few sysops' browsers and scripts many times over.
    static constexpr size_t kMostSessions = 64;

    // A new session for `name`; nothing when the random source gives nothing.
    std::optional<ConsoleSession> open(const std::string& name, int64_t now);
    // The live session whose id is `id`, its idle time begun anew; nothing when there is none
    // (an ended, expired or made-up id).
    std::optional<ConsoleSession> use(const std::string& id, int64_t now);
    // Ends the session; whether there was one.
    bool close(const std::string& id);
    // Ends every session of `name` (no longer a sysop, or locked).
    void close_all_of(const std::string& name);
    size_t count() const { return sessions_.size(); }
    // Ends the sessions idle too long by `now`: their sysops' names.
    std::vector<std::string> expire(int64_t now);

private:
    void drop_expired(int64_t now) { expire(now); }
    std::vector<ConsoleSession> sessions_;
};

// 128 random bits as 32 hex digits; empty when the system's random source fails.
std::string random_token();
// Whether two tokens are equal, in time that depends only on their lengths.
bool tokens_equal(const std::string& a, const std::string& b);

}  // namespace sim
