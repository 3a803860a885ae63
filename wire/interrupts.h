// What an interrupt is on the wire, for the door and marrick-sim alike: the vectors the door
// raises and the DOS functions it asks for. The link's messages are in wire/link_protocol.h;
// the host's own service numbers and layouts are in wire/host_contract.h.
#pragma once

#include <cstdint>

namespace wire {

constexpr uint8_t kVectorSerial = 0x14;
constexpr uint8_t kVectorDos = 0x21;
constexpr uint8_t kVectorKernel = 0x62;

// The serial driver's status service (AH), which the door's machine layer answers from the
// port's status word in the shared region when the machine keeps one (link_protocol.h).
constexpr uint8_t kSerialStatusService = 0x03;

// DOS functions (AH) that the door raises on int 21h besides the host's presence query.
constexpr uint8_t kDosGetDate = 0x2A;  // CX year, DH month, DL day, AL day of the week
constexpr uint8_t kDosGetTime = 0x2C;  // CH hour, CL minute, DH second, DL hundredths

}  // namespace wire
