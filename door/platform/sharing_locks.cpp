// DOS's sharing modes as advisory locks that every DosFile of every process honours. Each open
// holds a shared lock on one marker byte for each thing it does ("open for reading", "open for
// writing") and for each thing it denies ("denies reading", "denies writing"). A new open checks,
// under an exclusive guard, that no other open holds a marker that conflicts with it, then sets
// its own. The locks are open file description locks, so two opens in one process conflict as
// two processes do, and closing the descriptor drops them all.
#include "door/platform/sharing_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "wire/dos_sharing.h"

namespace platform {

namespace {

struct flock marker_lock(short type, wire::Marker marker) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = wire::kMarkerBase + marker;
    lock.l_len = 1;
    lock.l_pid = 0;
    return lock;
}

// True when another open holds the marker.
bool marker_held(int fd, wire::Marker marker) {
    struct flock lock = marker_lock(F_WRLCK, marker);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;  // unknown counts as held: refuse
    return lock.l_type != F_UNLCK;
}

bool hold_marker(int fd, wire::Marker marker) {
    struct flock lock = marker_lock(F_RDLCK, marker);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The guard is a whole-file lock of its own kind (independent of the byte locks): it must be
// taken by every open, and an exclusive byte lock would need a descriptor open for writing.
bool take_guard(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void release_guard(int fd) { flock(fd, LOCK_UN); }

}  // namespace

// Checks the new open against every other open of the file and announces it. `announce` is
// false for a write-only descriptor, which cannot hold the shared markers: such an open still
// respects the others' denials but cannot deny anything itself.
bool admit_open(int fd, const SharingClaim& s, bool announce) {
    if (!take_guard(fd)) return false;
    bool ok = true;
    if (s.reads && marker_held(fd, wire::kDeniesRead)) ok = false;
    if (s.writes && marker_held(fd, wire::kDeniesWrite)) ok = false;
    if (s.denies_read && marker_held(fd, wire::kOpenRead)) ok = false;
    if (s.denies_write && marker_held(fd, wire::kOpenWrite)) ok = false;
    if (ok && announce) {
        if (s.reads) ok = ok && hold_marker(fd, wire::kOpenRead);
        if (s.writes) ok = ok && hold_marker(fd, wire::kOpenWrite);
        if (s.denies_read) ok = ok && hold_marker(fd, wire::kDeniesRead);
        if (s.denies_write) ok = ok && hold_marker(fd, wire::kDeniesWrite);
    }
    release_guard(fd);
    return ok;
}

}  // namespace platform
