/*
 * Reads and writes flat files of fixed-size records and finds a record by a name in it. Both
 * readers take the whole file into memory through one helper and check its length before cutting
 * it into records. Users are then searched for in the loaded copy, while an alias search reads its
 * file again at each call. Errors come back as text and an empty optional means no error, which
 * covers a missing file and a name not found.
 */
#include "sim/user_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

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
        // Only a file that does not exist counts as missing. Any other failure, such as denied
        // permission, is an error, so that it is not mistaken for an empty file.
        if (errno == ENOENT) {
            missing = true;
            return std::nullopt;
        }
        return path + ": " + std::strerror(errno);
    }
    // Only a plain file has an end: a device or FIFO would be read forever, and the user file
    // is saved by renaming a new file over it.
    struct stat status {};
    // The open descriptor is tested, not the path, so the file checked is the one read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return path + ": not a plain file";
    }
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The text is built before close, which may change errno.
            const std::string error = path + ": " + std::strerror(errno);
            close(fd);
            return error;
        }
        if (got == 0) break;
        // A read may give less than a full chunk, so only 0 ends the loop: 150000 bytes take at
        // least three reads with data.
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

// A field filled to its last byte has no zero, and then all `size` bytes are the text.
std::string text_field(const uint8_t* bytes, size_t size) {
    const void* end = std::memchr(bytes, 0, size);
    const size_t length = end == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::optional<std::string> load_user_file(const std::string& path, UserFile& file) {
    // Set before anything can fail, so a file that was missing can still be saved to this path.
    file.path = path;
    file.records.clear();
    std::vector<uint8_t> bytes;
    bool missing = false;
    if (auto error = read_whole(path, bytes, missing)) return error;
    if (missing) return std::nullopt;
    // With 620-byte records, 1240 bytes make two, while 1300 leave 60 over and are refused. An
    // empty file passes with no records.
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

std::optional<std::string> save_user_file(const UserFile& file) {
    const std::string temporary = file.path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return temporary + ": " + std::strerror(errno);
        for (const UserRecordBytes& record : file.records) {
            out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        }
        // Buffered bytes may fail only when flushed, so the stream is checked after this. The
        // block then closes it before the rename.
        out.flush();
        if (!out) return temporary + ": write error";
    }
    if (std::rename(temporary.c_str(), file.path.c_str()) != 0) {
        const std::string error = file.path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return error;
    }
    return std::nullopt;
}

int find_user(const UserFile& file, std::string_view name) {
    for (size_t i = 0; i < file.records.size(); ++i) {
        const std::string stored = text_field(file.records[i].data() + contract::user_record::kUserName,
                                              contract::user_record::kUserNameSize);
        // The first match wins when names repeat.
        if (names_equal_folded(stored, name)) return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::string> find_alias(const std::string& path, std::string_view alias,
                                      std::optional<std::array<uint8_t, kAliasRecordSize>>& found) {
    // Cleared first, so a result left from an earlier call cannot pass for a match.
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
