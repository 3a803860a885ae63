// One door session: the caller's record made ready in the host's table, the door started on the
// caller's node, the machine run until the door ends, and the caller's record saved at logoff.
#pragma once

#include "sim/options.h"

namespace sim {

// The exit status of marrick-sim: the door's exit code, or kExitCannotRun / kExitInterrupted.
int run_session(const SimOptions& options);

// `marrick-sim user show NAME`: 0 with the record printed, 1 when there is no such user,
// kExitCannotRun for a bad user file.
int run_user_show(const UserShowCommand& command);

}  // namespace sim
