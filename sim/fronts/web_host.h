// The browser front (--web): an HTTP server for the page and its WebSocket, on libwebsockets,
// served by the host's one event loop through the library's external poll (its descriptors are
// the loop's descriptors; no thread of its own).
#pragma once

#include "sim/host/options.h"

namespace sim {

// Serves until a stop signal (Ctrl-C, SIGTERM): kExitInterrupted then; kExitCannotRun when the
// host cannot start (bad directory or user file, an address it cannot bind).
int run_web_host(const SimOptions& options);

}  // namespace sim
