/*
 * Joins the user file, the password file, the login limits and the hashing jobs into one path for
 * logins. A try goes through verify(), which looks up the hash, fixes the answer's time and queues
 * the job; the front then reports back through count_failure() or answered(), which feed the
 * limits that time later tries. A new account is filed by file_account() once its password is
 * hashed.
 */
#include "sim/host/login_desk.h"

#include <vector>

#include "sim/host/host_setup.h"
#include "sim/host/password_file.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

LoginLimitSettings limit_settings(const SimOptions& options) {
    LoginLimitSettings settings;
    settings.registrations_per_hour = options.registrations_per_hour;
    return settings;
}

}  // namespace

// Keeps a reference to the host, which must outlive the desk; the password path is worked out
// once, here.
LoginDesk::LoginDesk(Host& host, PasswordWorker& worker)
    : host_(host),
      password_path_(password_path_for(host.users_path())),
      limits_(limit_settings(host.options())),
      jobs_(worker) {}

bool LoginDesk::name_taken(std::string_view name) {
    if (find_user(host_.users(), name) >= 0) return true;
    // A file that cannot be read takes every name: none is given twice.
    std::optional<std::string> hash;
    // The left side runs first and fills `hash`, which the right side then reads.
    return find_password_hash(password_path_, name, hash).has_value() || hash.has_value();
}

// The user file is asked first. An account just filed by file_account() has only a password entry
// until its record is made, hence the second search.
std::string LoginDesk::filed_name(const std::string& typed) {
    if (find_user(host_.users(), typed) >= 0) return host_.filed_name(typed);
    std::vector<PasswordEntry> entries;
    if (!load_password_file(password_path_, entries)) {
        for (const PasswordEntry& e : entries) {
            if (names_equal_folded(e.name, typed)) return e.name;
        }
    }
    return typed;
}

std::optional<std::string> LoginDesk::verify(PasswordJob job, std::string password, NameAs name_as, int64_t now) {
    std::optional<std::string> hash;
    // An error here does not end the try: the job is still queued, and the error is returned for
    // the log.
    std::optional<std::string> unread = find_password_hash(password_path_, job.typed, hash);
    job.known = hash.has_value();
    job.name = hash && name_as == NameAs::Filed ? filed_name(job.typed) : job.typed;
    // Keyed by the typed name, as answered() is, so both work on the same entry.
    job.answer_at = limits_.answer_at(job.address, job.typed, now);
    // None: the hashing process checks against its decoy, which costs what a stored hash does.
    jobs_.verify(std::move(password), hash.value_or(std::string()), job);
    return unread;
}

LoginDesk::FilingResult LoginDesk::file_account(const std::string& name, const std::string& hash,
                                                const std::string& address, int64_t now) {
    if (find_user(host_.users(), name) >= 0) return FilingResult{Filing::NameTaken, ""};
    PasswordChangeResult result = PasswordChangeResult::Done;
    // The error is checked before `result`, which starts as Done and would otherwise pass for
    // success.
    if (auto error = change_password(password_path_, name, hash, PasswordChange::Add, result)) {
        return FilingResult{Filing::Failed, *error};
    }
    if (result == PasswordChangeResult::NameTaken) return FilingResult{Filing::NameTaken, ""};
    // Reached only after the entry is added, so a taken name or a failed write does not count
    // against the address.
    limits_.registered(address, now);
    return FilingResult{Filing::Filed, ""};
}

std::optional<std::string> LoginDesk::count_failure(const std::string& front, const std::string& address,
                                                    const std::string& name, int64_t now) {
    // Recorded first, so the count and the delay below include this failure.
    limits_.failed(address, name, now);
    const int failures = limits_.failures_from(address, now);
    if (limits_.delay(address, "", now) > 0 && limits_.time_to_log(address, now)) {
        return front + ": " + std::to_string(failures) + " failed logins from " + address +
               " in the last 15 minutes; its answers are slowed";
    }
    return std::nullopt;
}

}  // namespace sim
