// DOS file names over Linux directories, as a DOS drive mapped onto a Linux directory sees them:
// "C:\BBS\CODES.DAT", "..\TOLLEX.DAT" or "tollex.cfg" name files that a Linux directory may hold
// as codes.dat or Tollex.Cfg.
//
// - `\` and `/` both separate names; "." and ".." work within a drive and never above its root.
// - A name without a drive is on the current drive; a relative one starts in the current
//   directory on the current drive and at the root on any other drive.
// - Letter case is ignored in finding what exists (an exact match is taken first); what does not
//   exist keeps the case given, so a new file is created as it was named.
// - Names are not cut to 8.3: longer ones work as the Linux names they are.
// - A name that begins with `/` is a Linux path and is taken as it is.
#pragma once

#include <cstddef>

namespace platform {

// The drives the machine maps, and where the door stands on them.
struct DriveTable {
    char current_drive = 'C';
    // Each letter's Linux directory, A to Z; null: no such drive.
    const char* roots[26] = {};
    // The current directory below the current drive's root: Linux names joined by '/', as they
    // are on disk; empty at the root.
    const char* current_dir = "";
};

// The table that marrick-sim handed over in the environment. A door started without one (by
// hand, or in-process tests) stands at the root of drive C:, which is its working directory,
// and has no other drive.
DriveTable drive_table_from_environment();

// The Linux path of a DOS name, zero-terminated in `out`. False when the name cannot be mapped:
// an empty name, an unknown drive, ".." above a drive's root, or a path longer than `room`.
// dos_open then fails as it does for a missing file.
bool map_dos_name(const DriveTable& drives, const char* name, char* out, size_t room);

}  // namespace platform
