// The serial driver's status call, the one the carrier watch needs.
#include "host/serial.h"

#include "host/host_contract.h"
#include "platform/machine.h"

namespace host {

uint16_t serial_status(uint16_t port) {
    platform::Registers regs;
    regs.ax = platform::make_word(contract::kSerialStatus, 0);
    regs.dx = port;
    platform::raise(platform::kVectorSerial, regs);
    return regs.ax;
}

}  // namespace host
