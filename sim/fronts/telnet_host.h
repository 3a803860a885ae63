// The host's callers by telnet (--listen), SSH (--ssh) and the browser (--web): each connection
// logs in, takes a seat (sim/host/seats.h) and is handed to the one host (host_setup.h), which
// starts a door of its own on that node; every node shares the one machine (kernel, user file,
// directory). The listeners, the password workers and the callers' sockets are served by the
// host's one event loop, beside every door's link.
#pragma once

#include "sim/host/options.h"

namespace sim {

// Serves callers until a stop signal (Ctrl-C, SIGTERM): kExitInterrupted then; kExitCannotRun
// when the host cannot start (bad directory or user file, an address it cannot bind).
int run_telnet_host(const SimOptions& options);

}  // namespace sim
