// The host's password file: `passwords.dat` beside the user file, a text file with one line per
// account, the user name and its crypt(3) hash:
//
//   Jo Caller:$y$j9T$...$...
//
// The name is everything before the line's last colon (a hash has no colon, a name may); names
// are matched without regard to case, A to Z only, as the user file's are. The file is only ever
// replaced whole (a temporary file beside it, then a rename), mode 0600, so a reader sees the
// old file or the new one and never a line half written. Changes are made under an exclusive
// lock, so the running host and the sysop's `user add` or `user passwd` never lose each
// other's change.
//
// The user file's 620-byte records stay as the door knows them: the password is the host's
// business, not the record's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct PasswordEntry {
    std::string name;
    std::string hash;
};

// passwords.dat in the user file's folder.
std::string password_path_for(const std::string& users_path);

// Every entry; a missing file holds none. The reason when the file cannot be read or a line is
// not an entry.
std::optional<std::string> load_password_file(const std::string& path, std::vector<PasswordEntry>& entries);

// The stored hash for `name` in `hash`, read from the file now (nothing when the name has none);
// the reason when the file cannot be read.
std::optional<std::string> find_password_hash(const std::string& path, std::string_view name,
                                              std::optional<std::string>& hash);

enum class PasswordChange {
    Add,      // a new account: refused when the name already has a password
    Replace,  // the account's password is set, whether or not it had one
};

enum class PasswordChangeResult { Done, NameTaken };

// Stores `hash` for `name` under the file's lock: reads the file, changes the one entry, writes
// the file whole; `result` says whether it did. The reason when the change cannot be made.
std::optional<std::string> change_password(const std::string& path, std::string_view name, const std::string& hash,
                                           PasswordChange mode, PasswordChangeResult& result);

// The exclusive lock over a change of the account files: taken on passwords.dat itself, so that
// the password file and the SSH key list (ssh_key_file.h) change one at a time, and whoever
// checks that an account exists before filing its key sees the files as they stay.
class PasswordFileLock {
public:
    explicit PasswordFileLock(const std::string& password_path);
    ~PasswordFileLock();
    PasswordFileLock(const PasswordFileLock&) = delete;
    PasswordFileLock& operator=(const PasswordFileLock&) = delete;
    // Nothing when the lock is held, else why it is not.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    int fd_ = -1;
    std::optional<std::string> failure_;
};

// Writes `text` to a temporary file beside `path` (mode 0600), flushes it to disk and renames it
// into place: a reader sees the old file or the new one, never half of one. The reason when it
// cannot.
std::optional<std::string> replace_file_whole(const std::string& path, const std::string& text);
// The whole of the file at `path` in `text`; a file that is not there reads as empty (no entries
// filed yet). The reason when it cannot be read.
std::optional<std::string> read_file_whole(const std::string& path, std::string& text);
// The lines of a file's text, without their '\n', the first being line 1: a last line without
// its '\n' is a line, and the file's ending '\n' begins none.
std::vector<std::string_view> lines_of(std::string_view text);

// A name that this file format and the user record can both hold: 1 to 31 characters, printable
// ASCII only, no blank at either end. Nothing when it is fine.
std::optional<std::string> user_name_problem(std::string_view name);
// The same, and no ':', '\\' or '/': the rule for a name filed from now on.
std::optional<std::string> new_user_name_problem(std::string_view name);

}  // namespace sim
