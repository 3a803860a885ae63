// The host's terminate, kept through a stretch that must run to its end once begun.
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace host {

namespace {

struct TerminateState {
    bool held = false;  // inside a stretch that must run to its end
    bool kept = false;  // a terminate came inside it
};

TerminateState terminate_state;
const platform::StateRecord terminate_record{terminate_state};

}  // namespace

void door_hold_terminate() { terminate_state.held = true; }

void door_release_terminate() { terminate_state.held = false; }

void door_take_terminate() {
    if (!terminate_state.held) door_exit(0);
    terminate_state.kept = true;
}

void door_end_if_terminated() {
    if (terminate_state.kept && !terminate_state.held) door_exit(0);
}

}  // namespace host
