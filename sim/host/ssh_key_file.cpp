/*
 * Keeps callers' public SSH keys in a text file of NAME:TYPE BASE64 COMMENT lines.
 * read_ssh_key_lines takes the file apart and marks bad lines, load_ssh_key_file turns the first
 * mark into a failure, and ssh_key_listed searches what was loaded. A new key goes through
 * parse_ssh_key_line, where libssh decodes it; reading the file back checks only its form.
 * Functions returning an optional string give the reason for a failure, and nullopt when there was
 * none.
 */
#include "sim/host/ssh_key_file.h"

#include <libssh/libssh.h>

#include <array>

#include "sim/host/password_file.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

// The key types a caller may log in with, and libssh's word for each.
struct KeyType {
    const char* name;
    ssh_keytypes_e type;
};
constexpr std::array<KeyType, 5> kKeyTypes = {{
    {"ssh-ed25519", SSH_KEYTYPE_ED25519},
    {"ssh-rsa", SSH_KEYTYPE_RSA},
    {"ecdsa-sha2-nistp256", SSH_KEYTYPE_ECDSA_P256},
    {"ecdsa-sha2-nistp384", SSH_KEYTYPE_ECDSA_P384},
    {"ecdsa-sha2-nistp521", SSH_KEYTYPE_ECDSA_P521},
}};

// The match is exact, case included. The pointer leads into the constant table, so it stays valid
// and nobody frees it; null means a type not in the table.
const KeyType* key_type_named(std::string_view name) {
    for (const KeyType& t : kKeyTypes) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// "TYPE BASE64 [COMMENT]" into its three fields, the type not checked yet.
void split_key_line(std::string_view line, std::string_view& type, std::string_view& base64,
                    std::string_view& comment) {
    // The three results are views into the caller's text and live only as long as it does. Missing
    // fields come out empty, and the comment keeps its inner blanks.
    line = trimmed(line);
    size_t at = 0;
    while (at < line.size() && !is_blank(line[at])) ++at;
    type = line.substr(0, at);
    while (at < line.size() && is_blank(line[at])) ++at;
    const size_t b64_start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    base64 = line.substr(b64_start, at - b64_start);
    comment = trimmed(line.substr(at));
}

// Where the name of a stored line ends: the first ':' followed by a key type and a blank.
size_t name_end(std::string_view line) {
    // A name may itself hold colons. In "a:b:ssh-rsa AAAA" the first colon is followed by the word
    // "b:ssh-rsa", which is no type, so the search moves on and the name is "a:b".
    for (size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
        const std::string_view rest = line.substr(colon + 1);
        size_t word = 0;
        while (word < rest.size() && !is_blank(rest[word])) ++word;
        if (word < rest.size() && key_type_named(rest.substr(0, word)) != nullptr) return colon;
    }
    return std::string_view::npos;
}

}  // namespace

// Puts the key file beside the user file: "data/users" gives "data/ssh_keys.dat", and a path
// without a slash gives a name in the current directory.
std::string ssh_keys_path_for(const std::string& users_path) {
    const size_t slash = users_path.rfind('/');
    if (slash == std::string::npos) return "ssh_keys.dat";
    return users_path.substr(0, slash + 1) + "ssh_keys.dat";
}

std::optional<std::string> read_ssh_key_lines(const std::string& path, std::vector<SshKeyFileLine>& lines) {
    lines.clear();
    std::string text;
    if (auto problem = read_file_whole(path, text)) return problem;
    size_t line_number = 0;
    for (const std::string_view line : lines_of(text)) {
        // Counted before blank lines are skipped, so the number matches the line's place in the
        // file.
        ++line_number;
        if (trimmed(line).empty()) continue;
        SshKeyFileLine read;
        read.number = line_number;
        const size_t colon = name_end(line);
        // A colon at 0 means an empty name. An unknown key type also ends here, since name_end
        // finds no colon before one.
        if (colon == std::string_view::npos || colon == 0) {
            read.problem = "line " + std::to_string(line_number) + " is not NAME:KEY";
            lines.push_back(std::move(read));
            continue;
        }
        read.entry.name = std::string(line.substr(0, colon));
        read.key_line = std::string(line.substr(colon + 1));
        std::string_view type, base64, comment;
        // The views point into read.key_line, so the fields are copied out before read is moved
        // into the list.
        split_key_line(read.key_line, type, base64, comment);
        read.entry.type = std::string(type);
        read.entry.base64 = std::string(base64);
        read.entry.comment = std::string(comment);
        lines.push_back(std::move(read));
    }
    return std::nullopt;
}

// All or nothing: one bad line empties the entries gathered so far and fails the load.
std::optional<std::string> load_ssh_key_file(const std::string& path, std::vector<SshKeyEntry>& entries) {
    entries.clear();
    std::vector<SshKeyFileLine> lines;
    if (auto problem = read_ssh_key_lines(path, lines)) return problem;
    for (SshKeyFileLine& line : lines) {
        if (!line.problem.empty()) {
            entries.clear();
            return path + ": " + line.problem;
        }
        entries.push_back(std::move(line.entry));
    }
    return std::nullopt;
}

std::string format_ssh_key_file(const std::vector<SshKeyEntry>& entries) {
    std::string text;
    for (const SshKeyEntry& e : entries) {
        // An empty comment adds no trailing blank. Fields are written as they stand, so they must
        // hold no line break; parse_ssh_key_line refuses one within a key line.
        text += e.name + ":" + e.type + " " + e.base64 + (e.comment.empty() ? "" : " " + e.comment) + "\n";
    }
    return text;
}

std::optional<std::string> parse_ssh_key_line(std::string_view line, SshKeyEntry& key) {
    line = trimmed(line);
    if (line.empty()) return "no key line";
    if (line.size() > kMaxSshKeyLine) {
        return "a key line has at most " + std::to_string(kMaxSshKeyLine) + " characters";
    }
    for (const char c : line) {
        // Trimming has already removed a break at either end, so one found here lies between two
        // pieces of text.
        if (c == '\n' || c == '\r') return "one key line at a time";
        // Without the cast, bytes above 127 would be negative where char is signed, and a comment
        // with accented letters would be refused as control characters.
        if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 127) {
            return "a key line holds no control characters";
        }
    }
    std::string_view type, base64, comment;
    split_key_line(line, type, base64, comment);
    const KeyType* known = key_type_named(type);
    if (known == nullptr) {
        return "\"" + std::string(type.substr(0, 40)) +
               "\" is not a key type the host takes (ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256/384/521); "
               "give the line as OpenSSH writes it, with no options before it";
    }
    if (base64.empty()) return "the line has no key after its type";
    ssh_key parsed = nullptr;
    // libssh wants a string ended by a zero byte, which a view into the middle of the line does
    // not give.
    const std::string blob(base64);
    if (ssh_pki_import_pubkey_base64(blob.c_str(), known->type, &parsed) != SSH_OK || parsed == nullptr) {
        return "the key after \"" + std::string(type) + "\" cannot be read";
    }
    // The blob names its own type: one that differs from the line's is a line pieced together.
    const bool same_type = ssh_key_type(parsed) == known->type;
    char* written = nullptr;
    const bool exported = same_type && ssh_pki_export_pubkey_base64(parsed, &written) == SSH_OK && written != nullptr;
    // Freed before the two checks below, so neither return leaks the key.
    ssh_key_free(parsed);
    if (!same_type) return "the key is not of the type \"" + std::string(type) + "\" its line says";
    if (!exported) return "the key after \"" + std::string(type) + "\" cannot be read";
    // The caller's key is touched only from here on, after the last check has passed. Its name is
    // left alone, as a key line carries none.
    key.type = std::string(type);
    // Stores libssh's own encoding rather than the text given, so that a key has one spelling;
    // ssh_key_listed compares the base64 character by character.
    key.base64 = written;
    ssh_string_free_char(written);
    std::string tidy;
    for (const char c : comment) tidy += c == '\t' ? ' ' : c;
    key.comment = tidy;
    return std::nullopt;
}

// The SHA-256 fingerprint as libssh prints it, or an empty string when the type is unknown or the
// key cannot be decoded or hashed.
std::string ssh_key_fingerprint(const SshKeyEntry& key) {
    const KeyType* known = key_type_named(key.type);
    if (known == nullptr) return "";
    ssh_key parsed = nullptr;
    if (ssh_pki_import_pubkey_base64(key.base64.c_str(), known->type, &parsed) != SSH_OK || parsed == nullptr) {
        return "";
    }
    unsigned char* hash = nullptr;
    size_t hash_size = 0;
    std::string out;
    if (ssh_get_publickey_hash(parsed, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_size) == SSH_OK) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_size);
        if (text != nullptr) out = text;
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(parsed);
    return out;
}

// A nullopt result says only that the file was read; the answer is in listed. One malformed line
// anywhere in the file makes the lookup fail with listed false.
std::optional<std::string> ssh_key_listed(const std::string& path, std::string_view name, std::string_view type,
                                          std::string_view base64, bool& listed) {
    listed = false;
    std::vector<SshKeyEntry> entries;
    if (auto problem = load_ssh_key_file(path, entries)) return problem;
    for (const SshKeyEntry& e : entries) {
        // Names match whatever their case, while type and base64 must be identical. The comment
        // plays no part.
        if (names_equal_folded(e.name, name) && e.type == type && e.base64 == base64) listed = true;
    }
    return std::nullopt;
}

}  // namespace sim
