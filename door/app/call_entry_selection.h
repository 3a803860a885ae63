// Which call entry (price tier) the caller means.
#pragma once

#include <cstdint>

namespace app {

// 0 or 1 for the first or second call entry, -1 when the caller quit. Asks only when the
// configuration has two entries.
int16_t select_call_entry();

}  // namespace app
