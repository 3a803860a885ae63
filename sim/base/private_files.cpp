#include "sim/base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The owner and group of `owner_path` (the file replaced, or a folder) given to the descriptor's
// file.
void give_owner_of(int fd, const std::string& owner_path, bool follow) {
    struct stat owner {};
    const int looked = follow ? stat(owner_path.c_str(), &owner) : lstat(owner_path.c_str(), &owner);
    if (looked != 0) return;
    // Root may always give a file away; should it fail, the file stays root's and check says so.
    (void)fchown(fd, owner.st_uid, owner.st_gid);
}

// A file this call has just made: its folder's owner.
void give_folder_owner(int fd, const std::string& path) {
    if (geteuid() == 0) give_owner_of(fd, folder_of(path), true);
}

// Under root: the owner and group of the plain file `path` names, which the new file replaces,
// or of `path`'s folder when there is none.
void give_bbs_owner(int fd, const std::string& path) {
    if (geteuid() != 0) return;
    struct stat replaced {};
    if (lstat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        give_owner_of(fd, path, false);
    } else {
        give_folder_owner(fd, path);
    }
}

}  // namespace

int create_private_file(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) give_folder_owner(fd, path);
    return fd;
}

int open_private_file(const std::string& path, int flags) {
    const bool may_create = (flags & O_CREAT) != 0;
    if (may_create) {
        // Made here, or found: only a file this call made is given an owner.
        const int made = open(path.c_str(), (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made >= 0) {
            give_folder_owner(made, path);
            return made;
        }
        if (errno != EEXIST) return -1;
    }
    return open(path.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<std::string> write_private_file(const std::string& path, std::string_view bytes, Placing placing,
                                              bool sync) {
    // mkostemp's six letters are a name no other account can have made ready, and it opens with
    // O_EXCL, mode 0600.
    std::string temporary = path + ".new.XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return system_error(path + ".new");
    give_bbs_owner(fd, path);
    errno = 0;
    bool whole = write_all(fd, bytes) && (!sync || fsync(fd) == 0);
    const int write_errno = errno;
    whole = close(fd) == 0 && whole;
    if (!whole) {
        const std::string error = path + ": " + std::strerror(write_errno != 0 ? write_errno : errno);
        unlink(temporary.c_str());
        return error;
    }
    const int placed = placing == Placing::Replace ? rename(temporary.c_str(), path.c_str())
                                                   : link(temporary.c_str(), path.c_str());
    const int place_errno = errno;
    if (placed != 0 || placing == Placing::UnlessThere) unlink(temporary.c_str());
    if (placed != 0 && !(placing == Placing::UnlessThere && place_errno == EEXIST)) {
        errno = place_errno;
        return system_error(path);
    }
    return std::nullopt;
}

std::optional<std::string> writable_by_others(const std::string& dir) {
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0) return std::nullopt;
    const mode_t open_to = status.st_mode & (S_IWGRP | S_IWOTH);
    if (open_to == 0) return std::nullopt;
    char mode[8];  // four octal digits and the zero
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    const char* who = open_to == (S_IWGRP | S_IWOTH) ? "its group and others" : open_to == S_IWGRP ? "its group" : "others";
    return dir + " can be written by " + who + " (mode " + mode + ")";
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace sim
