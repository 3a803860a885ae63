// The one door to the machine: DOS (int 21h), the host's kernel (int 62h) and the serial
// driver (int 14h). Which machine answers is chosen by the file that is linked: the real one
// speaks to marrick-sim over the link; unit tests link a fake.
#pragma once

#include <cstdint>

#include "platform/registers.h"

namespace platform {

constexpr uint8_t kVectorSerial = 0x14;
constexpr uint8_t kVectorDos = 0x21;
constexpr uint8_t kVectorKernel = 0x62;

// DOS functions (AH) that the door raises on int 21h besides the host's presence query.
constexpr uint8_t kDosGetDate = 0x2A;  // CX year, DH month, DL day, AL day of the week
constexpr uint8_t kDosGetTime = 0x2C;  // CH hour, CL minute, DH second, DL hundredths

// Raise a software interrupt: the registers go out, the machine's registers come back in
// `regs`. Never fails: a machine that is not there answers as DOS without a host would (the
// presence query gets AX = 0 and BX = 0, the clock comes from the local time, everything else
// comes back unchanged).
void raise(uint8_t vector, Registers& regs);

}  // namespace platform
