// The serial driver (int 14h, AH = service, DX = port; a node's port is its node number). The
// door itself only asks for a port's status, to watch carrier (serial.cpp); serial_service and
// serial_wait_output_empty offer the driver's further calls to doors built on the host link
// (serial_services.cpp, in paywick_link_further, which paywick does not link). Each loads the
// registers its call takes, raises int 14h and hands back AX as the driver leaves it.
#pragma once

#include <cstdint>

#include "door/platform/far.h"

namespace host {

// AX of service 03h: AL bit 80h carrier detect, AH bit 40h output buffer empty.
uint16_t serial_status(uint16_t port);

namespace serial_service {

uint16_t set_line(uint16_t port, uint8_t line_parameters);   // 00h: AX, the port status
uint16_t receive(uint16_t port);                             // 02h: waits; the character, 0..255
uint16_t status(uint16_t port);                              // 03h
uint16_t initialise(uint16_t port);                          // 04h
uint16_t deinitialise(uint16_t port);                        // 05h
uint16_t set_dtr(uint16_t port, bool raise);                 // 06h: lowering it hangs up
uint16_t purge_output(uint16_t port);                        // 09h
uint16_t purge_input(uint16_t port);                         // 0Ah
uint16_t transmit_no_wait(uint16_t port, uint8_t character); // 0Bh: 1 taken, 0 buffer full
uint16_t flow_control(uint16_t port, uint8_t bits);          // 0Fh
// 18h, 19h, 1Bh: `buffer` is door memory of `size` bytes; AX is the count read, taken or stored.
uint16_t read_block(uint16_t port, void* buffer, uint16_t size);
uint16_t write_block(uint16_t port, const void* buffer, uint16_t count);
uint16_t driver_info(uint16_t port, void* buffer, uint16_t size);

// The driver's own services from 40h on, fixed by their registers only.
uint16_t service_40(uint16_t port, uint16_t bx, uint16_t cx, uint16_t di);
// 41h: BX comes back into the low word and AX into the high word of the 4-byte cell at `cell`
// (door or host memory; nothing is stored when `cell` is neither). Returns AX.
uint16_t service_41(wire::FarAddress cell);
uint16_t service_42();
uint16_t service_43(uint16_t port, uint16_t bx, uint16_t cx);
uint16_t service_44();
uint16_t service_45(uint16_t port);
uint16_t service_46(wire::FarAddress es_di);
uint16_t service_48(uint16_t port);
uint16_t service_49(uint16_t port, uint8_t al);
uint16_t service_4a(uint16_t port, uint8_t al);
uint16_t service_4b(uint16_t port);
uint16_t service_4c(uint16_t port);

}  // namespace serial_service

// Yields, then asks for the port's status, until the driver reports its output buffer empty.
// No time limit.
void serial_wait_output_empty(uint16_t port);

}  // namespace host
