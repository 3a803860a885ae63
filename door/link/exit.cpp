// The one way the door ends: nothing is sent to the host on the way out.
#include "door/link/terminal.h"
#include "door/platform/program_exit.h"

namespace host {

void door_exit(int code) { platform::program_exit(code); }

}  // namespace host
