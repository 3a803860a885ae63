// The console and scripted fronts: one caller (the console or --input) or several scripted ones
// (--session), each handed to the one host (host_setup.h), which readies its record, starts its
// door, runs until every door ends and saves the record at logoff.
#pragma once

#include "sim/host/options.h"

namespace sim {

// The exit status of marrick-sim: the door's exit code, or kExitCannotRun / kExitInterrupted.
int run_session(const SimOptions& options);

// `marrick-sim user show NAME`: 0 with the record printed, 1 when there is no such user,
// kExitCannotRun for a bad user file.
int run_user_show(const UserShowCommand& command);

}  // namespace sim
