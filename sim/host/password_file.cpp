/*
 * Keeps password hashes in a text file of NAME:HASH lines. A lookup parses the whole file without
 * a lock, since a save puts a complete new file in the old one's place. A change checks its name
 * and hash, takes the lock, loads the entries, edits them in memory and writes them all back; the
 * lock has to span load and save, or one of two simultaneous changes could be lost. Functions that
 * return an optional string give the problem's text, or nothing on success.
 */
#include "sim/host/password_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/base/private_files.h"
#include "wire/host_contract.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

// A ':' is refused because the loader splits at the last one, and a newline because it would end
// the entry early. Where char is signed, bytes above 127 are negative and fail the first test.
bool looks_like_hash(std::string_view hash) {
    if (hash.size() < 2 || hash[0] != '$') return false;
    for (const char c : hash) {
        if (c <= ' ' || c >= 127 || c == ':') return false;
    }
    return true;
}

std::optional<std::string> save_password_file(const std::string& path, const std::vector<PasswordEntry>& entries) {
    std::string text;
    for (const PasswordEntry& entry : entries) text += entry.name + ":" + entry.hash + "\n";
    return replace_file_whole(path, text);
}

}  // namespace

// Failure is kept in failure_ rather than thrown, so the holder must ask failure() before touching
// the file. O_CREAT gives a first change something to lock; the empty file loads as no entries.
PasswordFileLock::PasswordFileLock(const std::string& path) {
    for (int tries = 0; tries < 100; ++tries) {
        fd_ = open_private_file(path, O_RDWR | O_CREAT);
        if (fd_ < 0) {
            failure_ = system_error(path);
            return;
        }
        int locked;
        do {
            // An flock lock belongs to this open file, so reading the path through another
            // descriptor and closing that one does not drop it, as it would an fcntl lock.
            locked = flock(fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            failure_ = system_error(path + ": lock");
            return;
        }
        // The file is replaced by rename, so a lock taken on the old file while another process
        // renamed a new one into place guards nothing: after the lock is granted, the path must
        // still name the locked file, else it is taken again on the new one.
        struct stat held {}, named {};
        // Inode numbers are unique only within one device, so both are compared.
        if (fstat(fd_, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            return;
        }
        close(fd_);
        fd_ = -1;
    }
    failure_ = path + ": replaced again and again while waiting for its lock";
}

PasswordFileLock::~PasswordFileLock() {
    if (fd_ >= 0) close(fd_);  // closing gives the lock back
}

// A missing file is success with empty text; other open failures are reported.
std::optional<std::string> read_file_whole(const std::string& path, std::string& text) {
    text.clear();
    std::FILE* in = std::fopen(path.c_str(), "re");
    if (in == nullptr) {
        if (errno == ENOENT) return std::nullopt;
        return system_error(path);
    }
    char chunk[4096];  // one page a read
    size_t got;
    errno = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(in) != 0;
    // Saved before fclose, which may change errno.
    const int read_errno = errno;
    std::fclose(in);
    if (failed) return path + ": " + (read_errno != 0 ? std::strerror(read_errno) : "read error");
    return std::nullopt;
}

// The views point into the caller's text, which must outlive them. "a\n\nb\n" gives "a", "" and
// "b": blank lines stay, so line numbers hold, and the final newline adds nothing.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::optional<std::string> replace_file_whole(const std::string& path, const std::string& text) {
    // On disk before it takes the old file's place: a crash then leaves one whole file or the other.
    return write_private_file(path, text, Placing::Replace, true);
}

std::string password_path_for(const std::string& users_path) {
    const std::string folder = folder_of(users_path);
    return folder == "/" ? "/passwords.dat" : folder + "/passwords.dat";
}

// One malformed line fails the whole load, so a change cannot save the file with that line
// dropped.
std::optional<std::string> load_password_file(const std::string& path, std::vector<PasswordEntry>& entries) {
    entries.clear();
    std::string text;
    if (auto problem = read_file_whole(path, text)) return problem;
    size_t line_number = 0;
    for (const std::string_view line : lines_of(text)) {
        ++line_number;
        if (line.empty()) continue;
        // Names may hold colons but hashes may not, so the last one is the divider: "a:b:$x" is
        // name "a:b" with hash "$x".
        const size_t colon = line.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || !looks_like_hash(line.substr(colon + 1))) {
            return path + ": line " + std::to_string(line_number) + " is not NAME:HASH";
        }
        entries.push_back(PasswordEntry{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    return std::nullopt;
}

// An unknown name is no problem: nothing is returned and hash stays unset.
std::optional<std::string> find_password_hash(const std::string& path, std::string_view name,
                                              std::optional<std::string>& hash) {
    hash.reset();
    std::vector<PasswordEntry> entries;
    if (auto problem = load_password_file(path, entries)) return problem;
    for (const PasswordEntry& entry : entries) {
        if (names_equal_folded(entry.name, name)) {
            hash = entry.hash;
            break;
        }
    }
    return std::nullopt;
}

// result is set only when no problem is returned, so look at the return value first.
std::optional<std::string> change_password(const std::string& path, std::string_view name, const std::string& hash,
                                           PasswordChange mode, PasswordChangeResult& result) {
    if (auto problem = mode == PasswordChange::Add ? new_user_name_problem(name) : user_name_problem(name)) {
        return problem;
    }
    if (!looks_like_hash(hash)) return "not a crypt(3) hash";
    const PasswordFileLock lock(path);
    if (lock.failure()) return lock.failure();
    std::vector<PasswordEntry> entries;
    if (auto problem = load_password_file(path, entries)) return problem;
    bool found = false;
    for (PasswordEntry& entry : entries) {
        if (!names_equal_folded(entry.name, name)) continue;
        if (mode == PasswordChange::Add) {
            result = PasswordChangeResult::NameTaken;
            return std::nullopt;
        }
        // The loop goes on, so every entry matching the name gets the new hash; each keeps its
        // stored spelling.
        entry.hash = hash;
        found = true;
    }
    // Reached in either mode: a name without an entry gets one.
    if (!found) entries.push_back(PasswordEntry{std::string(name), hash});
    if (auto problem = save_password_file(path, entries)) return problem;
    result = PasswordChangeResult::Done;
    return std::nullopt;
}

std::optional<std::string> user_name_problem(std::string_view name) {
    // The record holds the name and its terminating zero.
    constexpr size_t kMaxName = contract::user_record::kUserNameSize - 1;
    if (name.empty() || name.size() > kMaxName) {
        return "a user name has 1 to " + std::to_string(kMaxName) + " characters";
    }
    if (name.front() == ' ' || name.back() == ' ') return "a user name neither begins nor ends with a blank";
    for (const char c : name) {
        // This also keeps newlines out of the password file, where they would split an entry.
        if (c < ' ' || c >= 127) return "a user name holds letters, digits, blanks and punctuation only";
    }
    return std::nullopt;
}

std::optional<std::string> new_user_name_problem(std::string_view name) {
    if (auto problem = user_name_problem(name)) return problem;
    // ':' parts the activity log's fields; a slash of either kind reads as a path. Accounts
    // filed before this rule keep their names.
    for (const char c : name) {
        if (c == ':' || c == '\\' || c == '/') return "a user name holds no ':', '\\' or '/'";
    }
    return std::nullopt;
}

}  // namespace sim
