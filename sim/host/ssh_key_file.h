// The callers' SSH keys: `ssh_keys.dat` beside the password file, one line per key, the
// account's name and a public key line as OpenSSH writes it:
//
//   Jo Caller:ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA... jo@laptop
//
// The name ends at the first ':' that a key type and a blank follow (a comment may hold ':', and
// so may a name filed before names lost it). Names match without regard to case, as in the
// password file. A key is stored as libssh writes it back, so that a key offered at a login is
// found by its text. The file is replaced whole (password_file.h's replace_file_whole, mode
// 0600) under the password file's lock, so a key is never filed for an account that is not
// there, and two sysops' changes never lose each other.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A key line past this is refused: a 16384-bit RSA key (the largest libssh's crypto checks a
// signature of) with a long comment takes some 2,900 bytes. What a caller's login reads is bounded
// by it and by the keys an account may hold.
constexpr size_t kMaxSshKeyLine = 4096;
// A caller with a key for each of their devices; a sysop's script gone wrong does not make every
// key login read without end.
constexpr size_t kMaxSshKeysPerUser = 8;

struct SshKeyEntry {
    std::string name;
    std::string type;     // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    std::string base64;   // the key's blob
    std::string comment;  // may be empty
};

std::string ssh_keys_path_for(const std::string& users_path);

// Every entry; a missing file holds none. The reason when the file cannot be read or a line is
// not an entry.
std::optional<std::string> load_ssh_key_file(const std::string& path, std::vector<SshKeyEntry>& entries);

// One line of the file as load_ssh_key_file reads it, for `check`, which names every line the
// host would not take rather than the first.
struct SshKeyFileLine {
    size_t number = 0;      // from 1
    std::string problem;    // "line N is not NAME:KEY", or empty: `entry` and `key_line` hold it
    SshKeyEntry entry;
    std::string key_line;   // what follows the name, as it stands in the file
};

// Every line but blank ones, a bad one too; a missing file holds none. The reason only when the
// file cannot be read.
std::optional<std::string> read_ssh_key_lines(const std::string& path, std::vector<SshKeyFileLine>& lines);
std::string format_ssh_key_file(const std::vector<SshKeyEntry>& entries);

// A key line as a sysop pastes it ("TYPE BASE64 [COMMENT]"), checked: no longer than
// kMaxSshKeyLine, a type the host takes (ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256/384/521),
// a blob libssh reads as a key of that type, a comment of printable characters. `key` gets its
// fields (the blob as libssh writes it back); nothing when it is fine, else why not.
std::optional<std::string> parse_ssh_key_line(std::string_view line, SshKeyEntry& key);

// "SHA256:..." of a key, as ssh-keygen -l shows it; empty when the blob is no key.
std::string ssh_key_fingerprint(const SshKeyEntry& key);

// Whether `name` (case folded) lists the key TYPE BASE64, read from the file now, in `listed`;
// the reason when the file cannot be read (nothing is listed then).
std::optional<std::string> ssh_key_listed(const std::string& path, std::string_view name, std::string_view type,
                                          std::string_view base64, bool& listed);

}  // namespace sim
