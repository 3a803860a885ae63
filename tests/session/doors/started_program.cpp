// The program that session tests start from a door (services 15 and 22), as its first argument
// says:
//   report [ARG...]   attaches as a door does (its go-ahead from queue 1), shows its node, task,
//                     start value, arguments and the node's port_activity, and ends with 0
//   forever           attaches, reads one line, then yields for ever
//   chatter N         writes N bytes (a..z repeated) to standard output, without the machine
//   quiet             runs until it is ended, without the machine (a captured program that
//                     has nothing to say)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/far.h"

namespace {

struct StartedState {
    char shown[512] = {};
    char line[81] = {};
    char chatter[4096] = {};
};

StartedState state;

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "chatter") == 0) {
        size_t left = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 0;
        for (size_t i = 0; i < sizeof state.chatter; ++i) state.chatter[i] = static_cast<char>('a' + i % 26);
        size_t done = 0;
        while (left > 0) {
            const size_t n = left < 1000 ? left : 1000;
            const ssize_t wrote = write(STDOUT_FILENO, state.chatter + done % 26, n);
            if (wrote <= 0) return 1;
            left -= static_cast<size_t>(wrote);
            done += static_cast<size_t>(wrote);
        }
        return 0;
    }
    if (std::strcmp(mode, "quiet") == 0) {
        for (;;) pause();
    }
    host::door_attach();
    if (std::strcmp(mode, "forever") == 0) {
        host::door_read_line(state.line, sizeof state.line - 1);
        for (;;) host::kernel_yield();
    }
    const uint8_t* entry = platform::host_memory(host::link.port_entry, contract::kPortEntrySize);
    const char* start_value = std::getenv("MARRICK_START_VALUE");
    size_t at = static_cast<size_t>(std::snprintf(
        state.shown, sizeof state.shown, "started node=%u task=%u start=%s activity=%s args=", host::link.node,
        host::link.task_number, start_value != nullptr ? start_value : "-",
        entry != nullptr ? reinterpret_cast<const char*>(entry + contract::kPortActivity) : "-"));
    for (int i = 2; i < argc && at < sizeof state.shown; ++i) {
        at += static_cast<size_t>(std::snprintf(state.shown + at, sizeof state.shown - at, "[%s]", argv[i]));
    }
    host::door_print("%s\r", state.shown);
    host::door_exit(0);
}
