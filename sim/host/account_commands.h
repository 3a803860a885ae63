// The sysop's account commands: `marrick-sim user add NAME` gives a new account its password,
// `user passwd NAME` sets the password of an existing one. Both write only the password file
// (password_file.h), under its lock, so they are safe while a host serves callers: the record
// of an account added this way is filed in the user file at its first call, as every new
// caller's is.
#pragma once

#include "sim/host/options.h"

namespace sim {

// 0 when the password was stored; 1 when the command was refused (the name is taken or
// unknown, the password unfit, the two typings differ); kExitCannotRun when a file cannot be
// read or written.
int run_user_add(const AccountCommand& command);
int run_user_passwd(const AccountCommand& command);

}  // namespace sim
