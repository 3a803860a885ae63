#include "sim/host/file_owners.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "sim/machine/user_store.h"

namespace sim {

namespace {

// The files a host or a door writes in the directory: the others it only reads.
constexpr const char* kWritten[] = {"users.dat",  "users.dat.host", "passwords.dat", "activity.log",
                                    "who.txt",    "tollex.dup",     "tollex.log",    "tollex.tot"};

// The account a BBS directory belongs to, as the kernel will judge its access to a file.
struct Account {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

Account owner_of(const struct stat& dir) {
    Account account;
    account.uid = dir.st_uid;
    account.groups.push_back(dir.st_gid);
    const passwd* entry = getpwuid(dir.st_uid);
    if (entry == nullptr) return account;
    int count = 64;  // most accounts are in a few groups; getgrouplist says when it needs more
    std::vector<gid_t> found(static_cast<size_t>(count));
    if (getgrouplist(entry->pw_name, entry->pw_gid, found.data(), &count) < 0) {
        found.resize(static_cast<size_t>(count));
        if (getgrouplist(entry->pw_name, entry->pw_gid, found.data(), &count) < 0) count = 0;
    }
    found.resize(static_cast<size_t>(count));
    account.groups.insert(account.groups.end(), found.begin(), found.end());
    return account;
}

// The permission bits that apply to `account` for the file, as rwx in the owner's place.
mode_t bits_for(const Account& account, const struct stat& file) {
    if (file.st_uid == account.uid) return (file.st_mode >> 6) & 07;
    if (std::find(account.groups.begin(), account.groups.end(), file.st_gid) != account.groups.end()) {
        return (file.st_mode >> 3) & 07;
    }
    return file.st_mode & 07;
}

std::string mode_text(const struct stat& st) {
    char text[8];  // four octal digits and the zero
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

std::string open_to(const struct stat& st) {
    const bool group = (st.st_mode & S_IWGRP) != 0, others = (st.st_mode & S_IWOTH) != 0;
    return group && others ? "its group and others" : group ? "its group" : "others";
}

// The SSH host key and the callers' key list have owner tests of their own in check.
constexpr const char* kJudgedElsewhere[] = {"ssh_host_ed25519_key", "ssh_keys.dat"};

bool judged_elsewhere(const std::string& name) {
    for (const char* other : kJudgedElsewhere) {
        if (name == other) return true;
    }
    return false;
}

bool written_by_host_or_door(const std::string& name) {
    for (const char* written : kWritten) {
        if (names_equal_folded(name, written)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ownership_and_mode_findings(const std::string& dir) {
    std::vector<std::string> lines;
    struct stat dir_st {};
    if (stat(dir.c_str(), &dir_st) != 0) return lines;
    if ((dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        lines.push_back("directory " + dir + ": can be written by " + open_to(dir_st) + " (mode " + mode_text(dir_st) +
                        "): the host will not serve it; chmod go-w it");
    }
    const Account owner = owner_of(dir_st);
    // Root reads and writes whatever the bits say.
    const bool judged = owner.uid != 0;
    if (judged && (bits_for(owner, dir_st) & 07) != 07) {
        lines.push_back("directory " + dir + ": its owner, uid " + std::to_string(owner.uid) +
                        ", cannot make and replace files in it (mode " + mode_text(dir_st) + ")");
    }
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st {};
        // A link's own bits say nothing, and what it names is not the directory's.
        if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string about = name + ": owned by uid " + std::to_string(st.st_uid) + ", group " +
                                  std::to_string(st.st_gid) + ", mode " + mode_text(st);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            lines.push_back(name + ": can be written by " + open_to(st) + " (mode " + mode_text(st) + "); chmod go-w it");
        }
        if (!judged || judged_elsewhere(name)) continue;
        const mode_t bits = bits_for(owner, st);
        const bool reads = (bits & 04) != 0;
        const bool writes = (bits & 02) != 0 || !written_by_host_or_door(name);
        if (reads && writes) continue;
        lines.push_back(about + ": the directory's owner, uid " + std::to_string(owner.uid) + ", cannot " +
                        (!reads && !writes ? "read or write" : !reads ? "read" : "write") +
                        " it (a host running as that owner fails on it)");
    }
    return lines;
}

}  // namespace sim
