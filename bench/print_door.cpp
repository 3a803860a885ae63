// A door that starts as paywick does and prints N short lines to its caller, one text frame each
// (the host reads each frame in the door's memory), then ends: the print loop by which the
// in-place reads and the Peek messages are measured against each other.
//
//   marrick-sim --input /dev/null [--door-memory messages] -- print_door [LINES]
#include <cstdlib>

#include "door/app/program_start.h"
#include "door/link/terminal.h"

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    app::start_door();
    for (long i = 0; i < lines; ++i) host::door_print("line %ld of the print loop\r", i);
    host::door_exit(0);
}
