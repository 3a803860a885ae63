#include "sim/machine/user_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/base/private_files.h"

namespace sim {

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The whole file, or the reason when it exists but cannot be read.
std::optional<std::string> read_whole(const std::string& path, std::vector<uint8_t>& bytes, bool& missing) {
    missing = false;
    bytes.clear();
    // Not blocking, so that a FIFO in the file's place is refused below rather than waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::nullopt;
        }
        return path + ": " + std::strerror(errno);
    }
    // Only a plain file has an end: a device or FIFO would be read forever, and the user file
    // is saved by renaming a new file over it.
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return path + ": not a plain file";
    }
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const std::string error = path + ": " + std::strerror(errno);
            close(fd);
            return error;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(fd);
    return std::nullopt;
}

}  // namespace

bool names_equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string text_field(const uint8_t* bytes, size_t size) {
    const void* end = std::memchr(bytes, 0, size);
    const size_t length = end == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

namespace {

// The file's bytes as its records: the one reading of a user file, for a look and for the host.
std::optional<std::string> take_records(const std::string& path, const std::vector<uint8_t>& bytes, UserFile& file) {
    if (bytes.size() % contract::user_record::kSize != 0) {
        return path + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
               std::to_string(contract::user_record::kSize) + "-byte user records";
    }
    file.records.resize(bytes.size() / contract::user_record::kSize);
    for (size_t i = 0; i < file.records.size(); ++i) {
        std::memcpy(file.records[i].data(), bytes.data() + i * contract::user_record::kSize,
                    contract::user_record::kSize);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> load_user_file(const std::string& path, UserFile& file) {
    file.path = path;
    file.records.clear();
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (auto error = read_whole(path, bytes, missing)) return error;
    if (missing) return std::nullopt;
    return take_records(path, bytes, file);
}

UserFile::~UserFile() {
    if (fd < 0) return;
    unlink(host_pid_path(path).c_str());
    close(fd);
}

std::string host_pid_path(const std::string& users_path) { return users_path + ".host"; }

namespace {

// A new file appears whole: written under a temporary name, then linked into place, which fails
// (and changes nothing) when another process made the file first.
std::optional<std::string> create_whole(const std::string& path, const std::string& bytes, bool replace) {
    // Callers' accounts are the host's business alone, as the password file is.
    return write_private_file(path, bytes, replace ? Placing::Replace : Placing::UnlessThere);
}

}  // namespace

std::optional<std::string> open_user_file(const std::string& path, UserFile& file, std::optional<long>& held_by) {
    held_by.reset();
    file.path = path;
    file.records.clear();
    // Not blocking, so that a FIFO in the file's place is refused below rather than waited on.
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        if (auto error = create_whole(path, "", false)) return error;
        fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) return path + ": " + std::strerror(errno);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return path + ": not a plain file";
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) return path + ": cannot be locked: " + std::strerror(error);
        held_by = 0;
        std::vector<uint8_t> pid_text;
        bool missing = false;
        if (!read_whole(host_pid_path(path), pid_text, missing) && !pid_text.empty()) {
            held_by = std::strtol(std::string(pid_text.begin(), pid_text.end()).c_str(), nullptr, 10);
        }
        return path + " is in use by another marrick-sim" +
               (*held_by > 0 ? " (pid " + std::to_string(*held_by) + ")" : std::string()) +
               ": one host per BBS directory";
    }
    file.fd = fd;
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (auto error = read_whole(path, bytes, missing)) return error;
    if (auto error = take_records(path, bytes, file)) return error;
    // Told to whoever is refused next; a stale one from a host that died is simply replaced.
    write_whole_file(host_pid_path(path), std::to_string(getpid()) + "\n");
    return std::nullopt;
}

std::optional<std::string> write_whole_file(const std::string& path, const std::string& bytes) {
    // Something other than a plain file (a device, a FIFO) is written as it is: a file renamed
    // over it would take its place.
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return path + ": " + std::strerror(errno);
        const bool written = bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        if (!written) return path + ": cannot be written";
        return std::nullopt;
    }
    return create_whole(path, bytes, true);
}

std::optional<std::string> store_user_record(const UserFile& file, size_t index) {
    if (index >= file.records.size()) return file.path + ": no record " + std::to_string(index);
    int fd = file.fd;
    if (fd < 0) fd = open_private_file(file.path, O_WRONLY | O_CREAT);
    if (fd < 0) return file.path + ": " + std::strerror(errno);
    const UserRecordBytes& record = file.records[index];
    const off_t at = static_cast<off_t>(index * contract::user_record::kSize);
    size_t done = 0;
    std::optional<std::string> error;
    while (done < record.size()) {
        const ssize_t n = pwrite(fd, record.data() + done, record.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = file.path + ": " + std::strerror(errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (fd != file.fd) close(fd);
    return error;
}

int find_user(const UserFile& file, std::string_view name) {
    for (size_t i = 0; i < file.records.size(); ++i) {
        const std::string stored = text_field(file.records[i].data() + contract::user_record::kUserName,
                                              contract::user_record::kUserNameSize);
        if (names_equal_folded(stored, name)) return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::string> find_alias(const std::string& path, std::string_view alias,
                                      std::optional<std::array<uint8_t, kAliasRecordSize>>& found) {
    found.reset();
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (auto error = read_whole(path, bytes, missing)) return error;
    if (missing) return std::nullopt;
    if (bytes.size() % kAliasRecordSize != 0) {
        return path + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
               std::to_string(kAliasRecordSize) + "-byte alias records";
    }
    for (size_t at = 0; at < bytes.size(); at += kAliasRecordSize) {
        const std::string stored = text_field(bytes.data() + at + kAliasAliasOffset, kAliasFieldSize);
        if (names_equal_folded(stored, alias)) {
            std::array<uint8_t, kAliasRecordSize> record{};
            std::memcpy(record.data(), bytes.data() + at, kAliasRecordSize);
            found = record;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace sim
