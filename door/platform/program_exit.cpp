/*
 * Ends the process after offering the code to an installed hook, whose throw leaves before the
 * flush and exit.
 */
#include "door/platform/program_exit.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
ExitHook exit_hook = nullptr;
}

void set_exit_hook(ExitHook hook) { exit_hook = hook; }

void program_exit(int code) {
    if (exit_hook != nullptr) exit_hook(code);
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace platform
