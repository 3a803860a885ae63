// Callers' passwords as the system's crypt(3) hashes them, in the strongest method it offers
// (yescrypt on Debian). A password itself is never kept: only its hash is stored, and it is
// compared by hashing what the caller typed with the stored hash as the setting.
//
// One hash costs tens of milliseconds of processor time on purpose; the host runs these on a
// worker (password_worker.h) so that no caller waits for another's login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// A password's rules, for callers who register and for the sysop's `user add` alike.
constexpr size_t kMinPasswordLength = 6;
// crypt(3) takes a C string, and a line the host's input takes never holds a control
// character; a longer one than this is more likely a pasted accident than a password.
constexpr size_t kMaxPasswordLength = 128;

// Why a password cannot be used, or nothing when it can.
std::optional<std::string> password_problem(std::string_view password);

// A new hash with a fresh salt in `hash`; the reason when crypt(3) fails.
std::optional<std::string> hash_password(std::string_view password, std::string& hash);

// Whether `password` hashes to `stored`. A stored text that is no hash matches nothing.
bool password_matches(std::string_view password, const std::string& stored);

// A hash of a password nobody knows, made once: checked against when the name is unknown, so
// that a refusal takes as long for an unknown name as for a wrong password.
const std::string& decoy_hash();

// Overwrites a secret in place before its memory is given back.
void wipe(std::string& secret);

}  // namespace sim
