// How the machine tells a door where its DOS drives are: environment variables that marrick-sim
// sets when it starts a door, and that the door's file layer reads.
#pragma once

namespace wire {

// MARRICK_DRIVE_C=/srv/bbs: drive C: is that Linux directory (absolute). One variable per drive;
// a letter without one is no drive at all.
constexpr const char kDriveVariablePrefix[] = "MARRICK_DRIVE_";
// The current drive's letter.
constexpr const char kCurrentDriveVariable[] = "MARRICK_CURRENT_DRIVE";
// The current directory below the current drive's root, as Linux names joined by '/'; empty at
// the root. The door's own working directory is that directory.
constexpr const char kCurrentDirVariable[] = "MARRICK_CURRENT_DIR";

}  // namespace wire
