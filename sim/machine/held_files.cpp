#include "sim/machine/held_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire/dos_sharing.h"

namespace sim {

namespace {

bool hold_marker(int fd, wire::Marker marker) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = wire::kMarkerBase + marker;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

HeldFiles::~HeldFiles() {
    for (const int fd : fds_) close(fd);
}

// An open that reads and denies writing, announced as every DOS open of the machine announces
// itself: its markers set under the guard. Nothing else has the file open yet, so nothing
// conflicts with it.
std::optional<std::string> HeldFiles::hold_denying_writes(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const std::string why = path + ": " + std::strerror(errno);
            close(fd);
            return why;
        }
    }
    const bool held = hold_marker(fd, wire::kOpenRead) && hold_marker(fd, wire::kDeniesWrite);
    const int saved = errno;
    flock(fd, LOCK_UN);
    if (!held) {
        close(fd);
        return path + ": " + std::strerror(saved);
    }
    fds_.push_back(fd);
    return std::nullopt;
}

}  // namespace sim
