// The sysop's account commands: `marrick-sim user add NAME` gives a new account its password,
// `user passwd NAME` sets the password of an existing one. Both write only the password file
// (password_file.h), under its lock, so they are safe while a host serves callers: the record
// of an account added this way is filed in the user file at its first call, as every new
// caller's is. The SSH key commands write only ssh_keys.dat, under the same lock.
#pragma once

#include "sim/host/options.h"

namespace sim {

// 0 when the password was stored; 1 when the command was refused (the name is taken or
// unknown, the password unfit, the two typings differ); kExitCannotRun when a file cannot be
// read or written.
int run_user_add(const AccountCommand& command);
int run_user_passwd(const AccountCommand& command);

// `user key add NAME` files one public key line read from standard input in ssh_keys.dat
// (ssh_key_file.h) for an account that exists; `user key list NAME` numbers an account's keys
// with their fingerprints; `user key remove NAME N` drops the Nth. The same exit statuses.
int run_user_key_add(const AccountCommand& command);
int run_user_key_list(const AccountCommand& command);
int run_user_key_remove(const AccountCommand& command);

// `user sysop add|remove NAME` names an account that exists a sysop of the console (or no longer)
// in sysops.dat (console_accounts.h), under the password file's lock; `user sysop list` prints
// them, one a line. The same exit statuses.
int run_user_sysop_add(const AccountCommand& command);
int run_user_sysop_remove(const AccountCommand& command);
int run_user_sysop_list(const AccountCommand& command);

}  // namespace sim
