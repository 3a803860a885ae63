// DOS (int 21h) as the door sees it on the host's machine: the host's presence query and the
// machine clock's date and time. Every other function comes back unchanged.
#pragma once

#include <cstdint>

#include "wire/registers.h"

namespace sim {

// BX of the presence answer; the door only needs it non-zero.
constexpr uint16_t kPresenceBx = 1;

// `presence_answer` false: the presence query comes back as it went, as on a machine where the
// host does not run.
void dos_interrupt(wire::Registers& regs, int64_t machine_micros, bool presence_answer = true);

}  // namespace sim
