/*
 * Holds the live sessions in one vector, in memory only, and judges their age by the time each
 * caller passes in. Opening or using a session first drops the expired ones, so neither can hand
 * back a session past its idle limit. Both return copies, so a change to the returned session
 * doesn't reach the stored one. Nothing here takes a lock, so calls must not overlap.
 */
#include "sim/host/console_sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "sim/machine/user_store.h"

namespace sim {

namespace {

// A session id and a CSRF token: 128 bits each.
constexpr size_t kTokenBytes = 16;

}  // namespace

std::string random_token() {
    unsigned char bytes[kTokenBytes];
    size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may give fewer bytes than asked for, so each round asks for the rest at the
        // offset reached; a signal only causes another try.
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::string();
        have += static_cast<size_t>(got);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        // The high half goes first and zeros are kept: byte 0x0a gives "0a", so 16 bytes always
        // make 32 digits.
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool tokens_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    // Differences are gathered rather than returned at once: 'a' ^ 'b' is 3, and no later byte can
    // clear those bits.
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

std::vector<std::string> ConsoleSessions::expire(int64_t now) {
    std::vector<std::string> names;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Idle for exactly kIdleMicros, 1,800,000,000, already counts as expired.
        if (now - it->last_used < kIdleMicros) {
            ++it;
            continue;
        }
        // The name is copied before the erase destroys it. A name with two expired sessions is
        // listed twice.
        names.push_back(it->name);
        it = sessions_.erase(it);
    }
    return names;
}

std::optional<ConsoleSession> ConsoleSessions::open(const std::string& name, int64_t now) {
    drop_expired(now);
    ConsoleSession session;
    session.id = random_token();
    session.csrf = random_token();
    // Checked before the eviction below, so a failed random source costs no other session its
    // place.
    if (session.id.empty() || session.csrf.empty()) return std::nullopt;
    session.name = name;
    session.last_used = now;
    // With 64 held, one goes before the new one is added; among equal times it is the one opened
    // earliest.
    if (sessions_.size() >= kMostSessions) {
        sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                         [](const ConsoleSession& a, const ConsoleSession& b) {
                                             return a.last_used < b.last_used;
                                         }));
    }
    sessions_.push_back(session);
    return session;
}

std::optional<ConsoleSession> ConsoleSessions::use(const std::string& id, int64_t now) {
    drop_expired(now);
    // Every session is compared, whichever matches: the time taken tells nothing of the ids.
    ConsoleSession* found = nullptr;
    for (ConsoleSession& s : sessions_) {
        if (tokens_equal(s.id, id)) found = &s;
    }
    if (found == nullptr) return std::nullopt;
    found->last_used = now;
    return *found;
}

bool ConsoleSessions::close(const std::string& id) {
    const auto before = sessions_.size();
    // Expired sessions aren't dropped first, so closing one that is still held returns true.
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [&id](const ConsoleSession& s) { return tokens_equal(s.id, id); }),
                    sessions_.end());
    return sessions_.size() != before;
}

void ConsoleSessions::close_all_of(const std::string& name) {
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [&name](const ConsoleSession& s) { return names_equal_folded(s.name, name); }),
                    sessions_.end());
}

}  // namespace sim
