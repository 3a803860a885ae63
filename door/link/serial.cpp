// The one serial driver call the door itself makes: a port's status, to watch carrier.
#include "door/link/serial.h"

#include "wire/host_contract.h"
#include "door/platform/raise.h"

namespace host {

uint16_t serial_status(uint16_t port) {
    wire::Registers regs;
    regs.dx = port;
    regs.ax = wire::make_word(contract::kSerialStatus, 0);
    platform::raise(wire::kVectorSerial, regs);
    return regs.ax;
}

}  // namespace host
