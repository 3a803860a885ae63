/*
 * Picks the answer by the service number in AH, then overwrites all of AX with it.
 */
#include "sim/fossil_ports.h"

#include "host/host_contract.h"

namespace sim {

void serial_interrupt(platform::Registers& regs, bool carrier) {
    if (platform::high_byte(regs.ax) == contract::kSerialStatus) {
        regs.ax = static_cast<uint16_t>(kStatusIdleOutput | (carrier ? contract::kStatusCarrierDetect : 0));
        return;
    }
    regs.ax = 0;
}

}  // namespace sim
