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

#include "sim/host/bbs_config.h"
#include "sim/host/bbs_directory.h"
#include "sim/host/check_findings.h"
#include "sim/host/dos_paths.h"
#include "sim/host/file_owners.h"
#include "sim/host/password_file.h"
#include "sim/host/run_checks.h"
#include "sim/host/ssh_key_file.h"
#include "sim/host/records_check.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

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

std::optional<std::string> collect_check(const CheckCommand& command, const HostKeyTest& host_key_unfit,
                                         Findings& found) {
    const std::string& dir = command.dir;
    // No directory to look at is an unusable argument, as it is to a run, not a finding.
    // A directory others may write is a finding (file_owners.cpp), not a reason not to look.
    if (auto problem = check_directory_exists(dir)) return problem;
    Environment environment;
    if (auto problem = drive_environment(command.drives, dir, environment)) {
        found.line("drives: " + *problem);
        environment.clear();
        drive_environment({}, dir, environment);
    }

    // What the door reads: its configuration, the code lists its entries name, the information.
    CodeLists code_lists;
    for (const CallEntryList& entry : read_call_entries(found, dir, environment)) {
        code_lists.keys.insert(entry.codes.keys.begin(), entry.codes.keys.end());
    }
    std::string bytes;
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
    // code still in a code list, the totals as the log counts them.
    found.used_codes = check_redemption_records(found, dir, users, code_lists);
    return std::nullopt;
}

int run_check(const CheckCommand& command, const HostKeyTest& host_key_unfit) {
    Findings found;
    const std::string& dir = command.dir;
    if (auto problem = collect_check(command, host_key_unfit, found)) {
        std::fprintf(stderr, "marrick-sim: check: %s\n", problem->c_str());
        return kExitCannotRun;
    }
    const uint64_t used = found.used_codes;
    if (found.problems == 0) {
        std::printf("%s: all is well (%llu used codes, each logged and listed)\n", dir.c_str(),
                    static_cast<unsigned long long>(used));
        return 0;
    }
    return 1;
}

}  // namespace sim
