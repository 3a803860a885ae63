// The telnet front (--listen): each connection takes the lowest free node, logs in, and is handed
// to the one host (host_setup.h), which starts a door of its own on that node; every node shares
// the one machine (kernel, user file, directory). The front's listener, its password worker and
// its callers' sockets are served by the host's one event loop, beside every door's link.
#pragma once

#include "sim/host/options.h"

namespace sim {

// Serves callers until a stop signal (Ctrl-C, SIGTERM): kExitInterrupted then; kExitCannotRun
// when the host cannot start (bad directory or user file, an address it cannot bind).
int run_telnet_host(const SimOptions& options);

}  // namespace sim
