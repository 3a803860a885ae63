/*
 * Walks the registered records, newest first, resetting each in place.
 */
#include "door/platform/door_state.h"

namespace platform {

void reset_door_state() {
    for (const StateRecord* r = StateRecord::first_; r != nullptr; r = r->next_) r->reset_(r->record_);
}

}  // namespace platform
