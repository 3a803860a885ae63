// `marrick-sim check --dir DIR`: reads what a door and the host would read there, says what is
// missing or unreadable, and reconciles the redemption records as a bookkeeper would. It changes
// nothing: every file is opened only to read.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/host/bbs_directory.h"
#include "sim/host/dos_paths.h"
#include "sim/host/file_owners.h"
#include "sim/host/password_file.h"
#include "sim/host/ssh_key_file.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/user_store.h"
#include "wire/host_contract.h"

namespace sim {

namespace {

// A call entry's lines, and where its code-list file is among them.
constexpr size_t kEntryLines = 17;
constexpr size_t kCodeListLine = 16;
constexpr size_t kFirstEntryLine = 3;

struct Findings {
    int problems = 0;
    void line(const std::string& text) {
        std::printf("%s\n", text.c_str());
        ++problems;
    }
};

// The whole file, or the reason it cannot be read (a missing file says "missing").
std::optional<std::string> read_whole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno == ENOENT ? std::string("missing") : std::string("unreadable: ") + std::strerror(errno);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::string("unreadable: ") + std::strerror(errno);
    return std::nullopt;
}

// DOS text as the door reads its configuration and code lists: CR LF or LF ends a line, Ctrl-Z
// ends the file.
std::vector<std::string> dos_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// The door's number lines: blanks and tabs, a sign, digits up to the first other character.
long number_line(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
    long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && value < 100000000; ++i) value = value * 10 + (line[i] - '0');
    return negative ? -value : value;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

int32_t s32_at(const uint8_t* bytes) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[i];
    return static_cast<int32_t>(v);
}

int16_t s16_at(const uint8_t* bytes) { return static_cast<int16_t>(bytes[0] | (bytes[1] << 8)); }

// "date: code: name: ..."; the code the line names, as far as the next colon.
std::string logged_code(const std::string& line) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) return std::string();
    const size_t from = colon + 2;
    const size_t end = line.find(':', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// "lines 3, 5" of a name's keys.
std::string line_numbers(const std::vector<size_t>& numbers) {
    std::string text = numbers.size() == 1 ? "line " : "lines ";
    for (size_t i = 0; i < numbers.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    return text;
}

// The callers' SSH keys as a key login reads them (ssh_key_file.h): the login reads the whole
// file and compares the key offered with each line's text, so a line that is no NAME:KEY stops
// every key login, and a key that `user key add` would not file is either one no login can
// match or one the bounds were meant to keep out. `accounts_read`: false when an account file
// could not be read, so that no key is blamed on it.
void check_ssh_keys(Findings& found, const std::string& dir, const std::string& path, bool accounts_read,
                    const UserFile& users, const std::vector<PasswordEntry>& passwords) {
    // `user key add` run as root in a service's directory files the list as root's, 0600: the
    // host, running as the directory's owner, cannot read it, though check (root too) can.
    const std::string list = "SSH key list " + path + ": ";
    struct stat file_st {}, dir_st {};
    if (stat(path.c_str(), &file_st) == 0 && stat(dir.c_str(), &dir_st) == 0 && file_st.st_uid != dir_st.st_uid &&
        (file_st.st_mode & S_IROTH) == 0 && ((file_st.st_mode & S_IRGRP) == 0 || file_st.st_gid != dir_st.st_gid)) {
        found.line(list + "owned by uid " + std::to_string(file_st.st_uid) + ", the directory by uid " +
                   std::to_string(dir_st.st_uid) +
                   ": a host running as the directory's owner cannot read it (no caller can log in by key)");
        return;
    }
    const auto has_account = [&](std::string_view name) {
        if (find_user(users, name) >= 0) return true;
        for (const PasswordEntry& p : passwords) {
            if (names_equal_folded(p.name, name)) return true;
        }
        return false;
    };
    std::vector<SshKeyFileLine> lines;
    if (auto problem = read_ssh_key_lines(path, lines)) {
        found.line("SSH key list " + *problem + " (no caller can log in by key)");
        return;
    }
    struct Holder {
        std::string name;
        std::vector<size_t> lines;
    };
    std::vector<Holder> holders;
    for (const SshKeyFileLine& line : lines) {
        if (!line.problem.empty()) {
            found.line(list + line.problem +
                       " with a key type the host takes; while it is there no caller can log in by key");
            continue;
        }
        const SshKeyEntry& e = line.entry;
        const std::string where = list + "line " + std::to_string(line.number) + ", " + e.name + "'s ";
        SshKeyEntry as_filed;
        SshKeyEntry bare;
        const std::optional<std::string> refused = parse_ssh_key_line(line.key_line, as_filed);
        // Whether the key itself, whatever its comment and length, is one a login's text can equal.
        const bool matchable = !parse_ssh_key_line(e.type + " " + e.base64, bare) && bare.base64 == e.base64;
        if (refused) {
            found.line(where + "key: " + *refused +
                       (matchable ? "; `user key add` would not file it, though a login takes the key"
                                  : "; no login can match it"));
        } else if (!matchable) {
            found.line(where + e.type + " key is not written as the host writes a key back; no login can match it "
                       "(`user key remove` it and add it again)");
        }
        auto holder = holders.begin();
        while (holder != holders.end() && !names_equal_folded(holder->name, e.name)) ++holder;
        if (holder == holders.end()) {
            holders.push_back({e.name, {}});
            holder = holders.end() - 1;
        }
        holder->lines.push_back(line.number);
    }
    for (const Holder& h : holders) {
        const std::string held = std::to_string(h.lines.size()) + (h.lines.size() == 1 ? " key" : " keys");
        if (accounts_read && !has_account(h.name)) {
            found.line(list + h.name + " has " + held + " (" + line_numbers(h.lines) +
                       ") and no account in users.dat or passwords.dat: a caller with one logs in as " + h.name +
                       " and is given a new account; take the lines out by hand");
        }
        if (h.lines.size() > kMaxSshKeysPerUser) {
            found.line(list + h.name + " has " + held + " (" + line_numbers(h.lines) + "), past the " +
                       std::to_string(kMaxSshKeysPerUser) + " `user key add` files for an account;"
                       " a login takes any of them");
        }
    }
}

}  // namespace

int run_check(const CheckCommand& command, const HostKeyTest& host_key_unfit) {
    Findings found;
    const std::string& dir = command.dir;
    Environment environment;
    if (auto problem = drive_environment(command.drives, dir, environment)) {
        found.line("drives: " + *problem);
        if (command.drives.empty()) return 1;  // the directory itself is not there
        environment.clear();
        drive_environment({}, dir, environment);
    }

    // What the door reads: its configuration, the code lists its entries name, the information.
    std::vector<std::vector<std::string>> code_lists;
    const std::optional<std::string> cfg_path = map_dos_path(environment, "tollex.cfg");
    std::string bytes;
    if (auto problem = read_whole(cfg_path.value_or(dir + "/tollex.cfg"), bytes)) {
        found.line("configuration tollex.cfg: " + *problem + " (the door would run with its defaults)");
    } else {
        std::vector<std::string> lines = dos_lines(bytes);
        size_t first = 0;
        while (first < lines.size() && !lines[first].empty() && lines[first][0] == '#') ++first;
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(first));
        const size_t entries = lines.size() > 2 && number_line(lines[2]) == 1 ? 1 : 2;
        std::set<std::string> seen;
        for (size_t e = 0; e < entries; ++e) {
            const size_t at = kFirstEntryLine + e * kEntryLines + kCodeListLine;
            const std::string name = at < lines.size() ? lines[at] : std::string();
            const std::string label = "entry " + std::to_string(e + 1) + "'s code list";
            if (name.empty()) {
                found.line(label + ": tollex.cfg names none");
                continue;
            }
            const std::optional<std::string> path = map_dos_path(environment, name);
            if (!path) {
                found.line(label + " " + name + ": not on any drive the door has");
                continue;
            }
            if (!seen.insert(*path).second) continue;
            std::string list;
            if (auto unread = read_whole(*path, list)) {
                found.line(label + " " + name + ": " + *unread);
                continue;
            }
            std::vector<std::string> list_lines = dos_lines(list);
            const long count = list_lines.empty() ? 0 : number_line(list_lines[0]);
            std::vector<std::string> codes;
            for (size_t i = 1; i < list_lines.size() && static_cast<long>(i) <= count; ++i) codes.push_back(upper(list_lines[i]));
            code_lists.push_back(codes);
        }
    }
    const std::optional<std::string> text_path = map_dos_path(environment, "tollex.txt");
    if (auto problem = read_whole(text_path.value_or(dir + "/tollex.txt"), bytes)) {
        found.line("information text tollex.txt: " + *problem);
    }

    // What the host reads: the user file and the password file beside it.
    const std::string users_path = dir + "/users.dat";
    UserFile users;
    // A missing file holds no account; one that cannot be read holds accounts no one can tell.
    bool accounts_read = true;
    if (auto problem = read_whole(users_path, bytes)) {
        found.line("user file " + users_path + ": " + *problem);
        accounts_read = *problem == "missing";
    } else if (auto bad = load_user_file(users_path, users)) {
        found.line("user file " + users_path + ": " + *bad);
        accounts_read = false;
    }
    const std::string passwords_path = password_path_for(users_path);
    std::vector<PasswordEntry> passwords;
    if (auto problem = read_whole(passwords_path, bytes)) {
        found.line("password file " + passwords_path + ": " + *problem + " (no one can log in over the network)");
        accounts_read = accounts_read && *problem == "missing";
    } else if (auto bad = load_password_file(passwords_path, passwords)) {
        found.line("password file " + passwords_path + ": " + *bad);
        accounts_read = false;
    }

    // The SSH host key, when there is one (the first start with --ssh makes it). The host runs
    // as the directory's owner, as the service does: a key of another owner, 0600 as it must
    // be, is one it cannot read.
    const std::string key_path = dir + "/ssh_host_ed25519_key";
    struct stat key_st {}, dir_st {};
    if (stat(key_path.c_str(), &key_st) == 0) {
        if (stat(dir.c_str(), &dir_st) == 0 && key_st.st_uid != dir_st.st_uid) {
            found.line("SSH host key " + key_path + ": owned by uid " + std::to_string(key_st.st_uid) +
                       ", the directory by uid " + std::to_string(dir_st.st_uid) +
                       ": a host running as the directory's owner cannot read it");
        } else if (auto unfit = host_key_unfit(key_path)) {
            found.line("SSH host key " + *unfit);
        }
    }

    for (const std::string& line : ownership_and_mode_findings(dir)) found.line(line);

    // The callers' SSH keys, when any are filed (absent, there are none).
    check_ssh_keys(found, dir, ssh_keys_path_for(users_path), accounts_read, users, passwords);

    // The redemption records: each used code logged, each logged code recorded, each recorded
    // code still in a code list.
    std::vector<std::string> used;
    std::set<std::string> used_set;
    each_redemption_line(redemption_file(dir, "tollex.dup"), [&](const std::string& code) {
        if (!code.empty() && used_set.insert(code).second) used.push_back(code);
    });
    std::vector<std::string> log_lines;
    each_redemption_line(redemption_file(dir, "tollex.log"), [&](const std::string& line) {
        if (!line.empty()) log_lines.push_back(line);
    });
    for (const InterruptedRedemption& r : interrupted_redemptions(dir, dir + "/activity.log")) {
        std::string caller = r.caller.empty() ? "no line of the activity log names its caller" : "its caller was " + r.caller;
        if (!r.caller.empty()) {
            const int index = find_user(users, r.caller);
            if (index < 0) {
                caller += "; the user file has no such account";
            } else {
                const uint8_t* record = users.records[static_cast<size_t>(index)].data();
                caller += "; the user file has level " + std::to_string(s16_at(record + contract::user_record::kLevel)) +
                          " and " + std::to_string(s32_at(record + contract::user_record::kCredits)) + " credits";
            }
            int logged = 0;
            std::string last;
            for (const std::string& line : log_lines) {
                const size_t code_at = line.find(": ");
                const size_t name_at = code_at == std::string::npos ? code_at : line.find(": ", code_at + 2);
                if (name_at != std::string::npos &&
                    names_equal_folded(line.substr(name_at + 2, r.caller.size()), r.caller) &&
                    line.compare(name_at + 2 + r.caller.size(), 1, ":") == 0) {
                    ++logged;
                    last = line.substr(0, line.find(':'));
                }
            }
            caller += logged == 0 ? "; tollex.log has no redemption of theirs"
                                  : "; tollex.log has " + std::to_string(logged) + " of theirs, the last on " + last;
        }
        found.line("interrupted redemption: the code '" + r.code + "' is in tollex.dup with no line in tollex.log; " +
                   caller + "; credit it by hand");
    }
    for (const std::string& line : log_lines) {
        bool recorded = false;
        const size_t colon = line.find(": ");
        for (const std::string& code : used) {
            recorded = recorded || (colon != std::string::npos && line.compare(colon + 2, code.size(), code) == 0 &&
                                    line.compare(colon + 2 + code.size(), 1, ":") == 0);
        }
        if (!recorded) {
            found.line("logged, not used: tollex.log has the code '" + logged_code(line) +
                       "' and tollex.dup does not (a caller could redeem it again): " + line);
        }
    }
    for (const std::string& code : used) {
        const std::string folded = upper(code);
        bool listed = false;
        for (const auto& list : code_lists) {
            for (const std::string& entry : list) listed = listed || entry.compare(0, folded.size(), folded) == 0;
        }
        if (!listed) {
            found.line("used, in no code list: the code '" + code +
                       "' of tollex.dup is in no entry's code list (the list changed, or a file was edited)");
        }
    }

    if (found.problems == 0) {
        std::printf("%s: all is well (%zu used codes, each logged and listed)\n", dir.c_str(), used.size());
        return 0;
    }
    return 1;
}

}  // namespace sim
