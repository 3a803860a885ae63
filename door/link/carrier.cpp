// The carrier watch before every output to the caller.
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/serial.h"
#include "door/link/terminal.h"

namespace host {

// A node whose port entry is not in use, or whose line has lost carrier, has no caller left to
// write to: the door ends with 1 before the frame goes out. A port entry outside the host's
// shared region counts as not in use.
void door_check_carrier(uint16_t node) {
    const wire::FarAddress entry =
        contract::far_plus(link.port_table, static_cast<size_t>(node) * contract::kPortEntrySize);
    const uint8_t* bytes = platform::host_memory(entry, contract::kPortEntrySize);
    if (bytes == nullptr || contract::load_u16(bytes + contract::kPortInUseWord) == 0) door_exit(1);
    if ((serial_status(node) & contract::kStatusCarrierDetect) == 0) door_exit(1);
}

}  // namespace host
