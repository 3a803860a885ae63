// The host's files that record requests reach: the user file (file 0), a flat file of 620-byte
// UserRecords, and the alias file (file 5), a flat file of 64-byte records: a user name in
// bytes 0..31 and an alias in 32..63, each zero-terminated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/host_contract.h"

namespace sim {

using UserRecordBytes = std::array<uint8_t, contract::user_record::kSize>;

constexpr size_t kAliasRecordSize = 64;
constexpr size_t kAliasNameOffset = 0;
constexpr size_t kAliasAliasOffset = 32;
constexpr size_t kAliasFieldSize = 32;

// The host compares names without regard to case, folding only A to Z.
bool names_equal_folded(std::string_view a, std::string_view b);
// The zero-terminated text in the first `size` bytes at `bytes`.
std::string text_field(const uint8_t* bytes, size_t size);

struct UserFile {
    std::string path;
    std::vector<UserRecordBytes> records;
    // A running host's user file: open and locked for the whole run (-1: only read).
    int fd = -1;

    UserFile() = default;
    ~UserFile();  // a running host's lock and pid file go
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;
};

// Loads the user file to read it; a missing file is an empty one. Returns the reason when the
// file cannot be read or its size is not a whole number of records.
std::optional<std::string> load_user_file(const std::string& path, UserFile& file);

// One host per BBS directory: the running host opens its user file (creating it, whole and
// empty, when there is none), holds an exclusive lock on it for as long as it runs, and reads it
// through the locked descriptor. Another host holding the lock is refused here: `held_by` is set
// (to the other host's pid, 0 when it cannot be told) and the reason names it. The pid is kept in
// the file host_pid_path() names, beside the user file, while the host runs.
std::optional<std::string> open_user_file(const std::string& path, UserFile& file, std::optional<long>& held_by);
std::string host_pid_path(const std::string& users_path);

// Writes record `index` where it lies in the file (index x 620), and nothing else: a record
// appended to `records` is added at the file's end. Other records on disk, changed by someone
// else meanwhile, are left as they are.
std::optional<std::string> store_user_record(const UserFile& file, size_t index);
// Index of the record whose user_name equals `name` (folded), or -1.
int find_user(const UserFile& file, std::string_view name);

// A file written whole: under a temporary name beside it, then renamed over `path`, so that a
// reader sees the old file or the new one, never half of one.
std::optional<std::string> write_whole_file(const std::string& path, const std::string& bytes);

// The alias record whose alias equals `alias` (folded), read from the file now. Returns the
// reason when the file is unreadable or of a bad size; a missing file holds no alias.
std::optional<std::string> find_alias(const std::string& path, std::string_view alias,
                                      std::optional<std::array<uint8_t, kAliasRecordSize>>& found);

}  // namespace sim
