#include "sim/host/password_hash.h"

#include <crypt.h>
#include <string.h>

#include <memory>

namespace sim {

namespace {

// crypt_data is 32 KiB: too large for the worker's stack to hold casually, so it is on the heap,
// and it is wiped after each use because it holds the password's intermediate state.
struct CryptScratch {
    CryptScratch() : data(std::make_unique<crypt_data>()) { memset(data.get(), 0, sizeof(crypt_data)); }
    ~CryptScratch() { explicit_bzero(data.get(), sizeof(crypt_data)); }
    std::unique_ptr<crypt_data> data;
};

// crypt(3) returns a text beginning with '*' for a setting it cannot use.
bool is_failure(const char* result) { return result == nullptr || result[0] == '*'; }

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

std::optional<std::string> password_problem(std::string_view password) {
    if (password.size() < kMinPasswordLength) {
        return "a password has " + std::to_string(kMinPasswordLength) + " characters or more";
    }
    if (password.size() > kMaxPasswordLength) {
        return "a password has at most " + std::to_string(kMaxPasswordLength) + " characters";
    }
    for (const char c : password) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) return "a password holds no control characters";
    }
    return std::nullopt;
}

std::optional<std::string> hash_password(std::string_view password, std::string& hash) {
    // A null prefix asks for the method the system holds strongest, with its default cost.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        return std::string("crypt_gensalt: ") + strerror(errno);
    }
    std::string phrase(password);
    CryptScratch scratch;
    const char* hashed = crypt_rn(phrase.c_str(), setting, scratch.data.get(), sizeof(crypt_data));
    wipe(phrase);
    if (is_failure(hashed)) return std::string("crypt: ") + strerror(errno);
    hash = hashed;
    return std::nullopt;
}

bool password_matches(std::string_view password, const std::string& stored) {
    if (stored.empty() || stored[0] != '$') return false;
    std::string phrase(password);
    CryptScratch scratch;
    const char* hashed = crypt_rn(phrase.c_str(), stored.c_str(), scratch.data.get(), sizeof(crypt_data));
    wipe(phrase);
    return !is_failure(hashed) && equal_in_constant_time(hashed, stored);
}

const std::string& decoy_hash() {
    static const std::string hash = [] {
        std::string made;
        // A random phrase nobody types: the salt alone would make it unguessable, the text only
        // has to be a valid password.
        return hash_password("no caller's password", made) ? std::string("$y$") : made;
    }();
    return hash;
}

void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace sim
