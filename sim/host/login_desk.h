// The host's side of every login, whichever front asked: the names on file (the user file's and
// the password file's), password tries on the hashing workers with the failed-login record
// setting each answer's time, the failures counted, and a new account filed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/host/login_limits.h"
#include "sim/host/password_jobs.h"
#include "sim/host/password_worker.h"

namespace sim {

class Host;
struct SimOptions;

class LoginDesk {
public:
    LoginDesk(Host& host, PasswordWorker& worker);

    // Whether a new account may not take `name`; a password file that cannot be read takes it.
    bool name_taken(std::string_view name);
    // The account's name as filed (the record's, else the password file's), not as typed.
    std::string filed_name(const std::string& typed);

    // Which name a try's answer carries when its account is known.
    enum class NameAs { Filed, Typed };
    // Hands a try to the workers for `job.typed` from `job.address`. After a few failures from
    // the address or for the name the answer waits, for a right password too: the wait tells
    // nothing, and guessing slows to its pace. An unknown name costs the same hash as a known
    // one and is refused whatever it gives. The password file's trouble, if any, for the log.
    std::optional<std::string> verify(PasswordJob job, std::string password, NameAs name_as, int64_t now);
    void hash(PasswordJob job, std::string password) { jobs_.hash(std::move(password), job); }

    // One failed login from `address` for `name`, whichever front it came by, so guesses by
    // telnet and by SSH slow each other's answers alike. The host's line when the address's
    // answers are slowed now (once in a while, not at every failure).
    std::optional<std::string> count_failure(const std::string& front, const std::string& address,
                                             const std::string& name, int64_t now);

    // The answer to a verify was given: the next try waits from here.
    void answered(const PasswordJob& job) { limits_.answered(job.address, job.typed, job.answer_at); }

    bool may_register(const std::string& address, int64_t now) { return limits_.may_register(address, now); }

    // A new account's name and hash, filed for a caller at `address`: counted against the
    // address's registrations once filed. The name was free when it was typed; someone may have
    // taken it while it hashed.
    enum class Filing { Filed, NameTaken, Failed };
    struct FilingResult {
        Filing outcome = Filing::Failed;
        std::string error;  // Failed: why
    };
    FilingResult file_account(const std::string& name, const std::string& hash, const std::string& address,
                              int64_t now);

    const std::string& password_path() const { return password_path_; }
    PasswordJobs& jobs() { return jobs_; }

private:
    Host& host_;
    std::string password_path_;
    LoginLimits limits_;
    PasswordJobs jobs_;
};

}  // namespace sim
