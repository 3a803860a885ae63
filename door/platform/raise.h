// The one door to the machine: DOS (int 21h), the host's kernel (int 62h) and the serial
// driver (int 14h). Which machine answers is chosen by the file that is linked: the real one
// speaks to marrick-sim over the link; unit tests link a fake.
#pragma once

#include <cstdint>

#include "wire/registers.h"
#include "wire/interrupts.h"

namespace platform {

// Raise a software interrupt: the registers go out, the machine's registers come back in
// `regs`. Never fails: a machine that is not there answers as DOS without a host would (the
// clock comes from the local time; everything else, the presence query too, comes back
// unchanged, and an unchanged AX is not the host's signature).
void raise(uint8_t vector, wire::Registers& regs);

}  // namespace platform
