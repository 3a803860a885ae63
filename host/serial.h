// The serial driver (int 14h): the door only asks for a port's status, to watch carrier.
#pragma once

#include <cstdint>

namespace host {

// AX of service 03h: AL bit 80h carrier detect, AH bit 40h output buffer empty.
uint16_t serial_status(uint16_t port);

}  // namespace host
