// The end of the program.
#pragma once

namespace platform {

// Ends the process with `code` (standard output is flushed first). In-process unit tests install
// a hook instead: it must not return (a test throws).
[[noreturn]] void program_exit(int code);

using ExitHook = void (*)(int code);
void set_exit_hook(ExitHook hook);

}  // namespace platform
