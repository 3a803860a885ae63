// The sharing modes of DOS files (door/platform/dos_file.h), kept as locks on marker bytes
// (wire/dos_sharing.h) that every program of the machine honours.
#pragma once

namespace platform {

// What one open does and what it denies the others.
struct SharingClaim {
    bool reads = false;
    bool writes = false;
    bool denies_read = false;
    bool denies_write = false;
};

// Checks the open of `fd` against every other open of the file and, when it conflicts with none,
// announces it. `announce` is false for a write-only descriptor, which cannot hold the shared
// markers: such an open still respects the others' denials but cannot deny anything itself.
bool admit_open(int fd, const SharingClaim& claim, bool announce);

}  // namespace platform
