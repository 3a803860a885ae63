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

#include "host/host_contract.h"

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
};

// Loads the user file; a missing file is an empty one. Returns the reason when the file cannot
// be read or its size is not a whole number of records.
std::optional<std::string> load_user_file(const std::string& path, UserFile& file);
// Writes the whole file (through a temporary file beside it, so a reader never sees half).
std::optional<std::string> save_user_file(const UserFile& file);
// Index of the record whose user_name equals `name` (folded), or -1.
int find_user(const UserFile& file, std::string_view name);

// The alias record whose alias equals `alias` (folded), read from the file now. Returns the
// reason when the file is unreadable or of a bad size; a missing file holds no alias.
std::optional<std::string> find_alias(const std::string& path, std::string_view alias,
                                      std::optional<std::array<uint8_t, kAliasRecordSize>>& found);

}  // namespace sim
