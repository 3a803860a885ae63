// The FOSSIL-style serial driver (int 14h), port number = node number. The host owns the
// ports; the driver only reports carrier and an empty output buffer, and answers the other
// services with AX = 0.
#pragma once

#include <cstdint>

#include "platform/registers.h"

namespace sim {

// AH of a status answer: the output buffer and the transmitter are empty (bits 40h and 20h);
// the host writes to the caller itself, so nothing ever waits in the driver.
constexpr uint16_t kStatusIdleOutput = 0x6000;

void serial_interrupt(platform::Registers& regs, bool carrier);

}  // namespace sim
