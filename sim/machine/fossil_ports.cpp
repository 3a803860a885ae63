/*
 * Carries out serial driver calls on a port's state, with registers in and answers out. A caller
 * first asks serial_must_wait whether the call has to be held back, then serial_memory which door
 * memory it touches, and then runs serial_call, which reaches the caller's line through PortLine
 * and does not touch door memory itself. A block read is finished by consume_port_input after its
 * bytes have been delivered. Input gets into the port through put_port_input, and
 * decode_port_bytes turns escaped text into raw bytes.
 */
#include "sim/machine/fossil_ports.h"

#include <algorithm>

#include "wire/host_contract.h"

namespace sim {

namespace {

using wire::Registers;

// Says what the driver's buffers hold: both are 4096 bytes, the output one always empty.
std::vector<uint8_t> driver_info(const SerialPort& port) {
    std::vector<uint8_t> info(kDriverInfoSize, 0);
    contract::store_u16(&info[0], static_cast<uint16_t>(kDriverInfoSize));
    info[2] = 5;  // the revision of the functions, as 04h says in BH
    info[3] = 1;  // the driver's own revision
    // +4: the far address of the driver's name; it has none (0000:0000).
    contract::store_u16(&info[8], static_cast<uint16_t>(kPortInputSize));
    // Free room in the input buffer: with 96 bytes waiting, 4096 - 96 = 4000.
    contract::store_u16(&info[10], static_cast<uint16_t>(kPortInputSize - port.input.size()));
    contract::store_u16(&info[12], static_cast<uint16_t>(kPortInputSize));
    contract::store_u16(&info[14], static_cast<uint16_t>(kPortInputSize));
    info[16] = 80;    // screen columns
    info[17] = 25;    // screen rows
    info[18] = 0x83;  // line parameters: 8 data bits, no parity, one stop bit
    return info;
}

}  // namespace

uint16_t port_status(const SerialPort& port, bool carrier) {
    uint16_t status = kStatusIdleOutput;
    if (carrier) status |= contract::kStatusCarrierDetect;
    if (!port.input.empty()) status |= kStatusInputWaiting;
    return status;
}

bool put_port_input(SerialPort& port, std::string_view bytes) {
    for (const char c : bytes) {
        // Bytes stored before the buffer filled up stay there; the rest of the call's bytes are
        // dropped.
        if (port.input.size() >= kPortInputSize) return false;
        port.input.push_back(static_cast<uint8_t>(c));
    }
    return true;
}

SerialMemory serial_memory(const wire::Registers& regs, const SerialPort& port) {
    SerialMemory memory;
    memory.at = wire::FarAddress{regs.di, regs.es};
    switch (wire::high_byte(regs.ax)) {
        case contract::kSerialWriteBlock:
            memory.kind = SerialMemory::Kind::Read;
            memory.length = regs.cx;
            break;
        case contract::kSerialReadBlock:
            memory.kind = SerialMemory::Kind::Write;
            // CX is the door's room: 100 asked with 30 waiting gives 30. serial_call applies the
            // same limit, so the two must change together.
            memory.length = std::min<size_t>(regs.cx, port.input.size());
            break;
        case contract::kSerialDriverInfo:
            memory.kind = SerialMemory::Kind::Write;
            memory.length = std::min<size_t>(regs.cx, kDriverInfoSize);
            break;
        default:
            break;
    }
    // A block of no bytes needs no access to door memory, so the caller can treat it like a plain
    // register call.
    if (memory.length == 0) memory.kind = SerialMemory::Kind::None;
    return memory;
}

bool serial_must_wait(const wire::Registers& regs, const SerialPort& port, bool carrier) {
    // Without carrier the call goes ahead, and serial_call answers kNoCharacter instead of waiting
    // for input.
    return wire::high_byte(regs.ax) == contract::kSerialReceive && port.input.empty() && carrier;
}

std::vector<uint8_t> serial_call(wire::Registers& regs, SerialPort& port, PortLine& line,
                                 const std::vector<uint8_t>& from_door) {
    const uint8_t service = wire::high_byte(regs.ax);
    const uint8_t al = wire::low_byte(regs.ax);
    std::vector<uint8_t> to_door;
    switch (service) {
        case contract::kSerialSetLine:
            port.line_parameters = al;
            regs.ax = port_status(port, line.carrier());
            break;
        case contract::kSerialReceive:
            if (port.input.empty()) {
                regs.ax = kNoCharacter;
            } else {
                // AH becomes 0, so a received FFh is 0x00FF and stays distinct from kNoCharacter,
                // 0xFFFF.
                regs.ax = port.input.front();
                port.input.pop_front();
            }
            break;
        case contract::kSerialStatus:
            regs.ax = port_status(port, line.carrier());
            break;
        case contract::kSerialInit:
            port.initialised = true;
            regs.ax = kFossilSignature;
            regs.bx = kFossilInitBx;
            break;
        case contract::kSerialDeinit:
            port.initialised = false;
            regs.ax = 0;
            break;
        case contract::kSerialDtr:
            port.dtr = al != 0;
            // The carrier test keeps a line that has already gone from being hung up again.
            if (!port.dtr && line.carrier()) line.hang_up();
            regs.ax = 0;
            break;
        case contract::kSerialPurgeOutput:
            regs.ax = 0;  // nothing waits there
            break;
        case contract::kSerialPurgeInput:
            port.input.clear();
            regs.ax = 0;
            break;
        case contract::kSerialTransmitNoWait:
            if (line.carrier()) line.transmit(std::string(1, static_cast<char>(al)));
            // The byte counts as accepted even without carrier, when it is dropped.
            regs.ax = 1;
            break;
        case contract::kSerialFlowControl:
            port.flow_control = al;
            regs.ax = 0;
            break;
        case contract::kSerialReadBlock: {
            const size_t n = std::min<size_t>(regs.cx, port.input.size());
            // Copied, not removed: if the write to the door fails, the bytes are still here for
            // another read.
            to_door.assign(port.input.begin(), port.input.begin() + static_cast<std::ptrdiff_t>(n));
            regs.ax = static_cast<uint16_t>(n);
            break;
        }
        case contract::kSerialWriteBlock:
            if (line.carrier() && !from_door.empty()) {
                line.transmit(std::string(from_door.begin(), from_door.end()));
            }
            regs.ax = static_cast<uint16_t>(from_door.size());
            break;
        case contract::kSerialDriverInfo:
            to_door = driver_info(port);
            // A small CX cuts the record short, while its first word still says 19.
            to_door.resize(std::min<size_t>(regs.cx, kDriverInfoSize));
            regs.ax = static_cast<uint16_t>(to_door.size());
            break;
        case contract::kSerial41:
            regs.bx = 0;
            regs.ax = 0;
            break;
        default:  // 40h and on, and anything else: nothing changes
            regs.ax = 0;
            break;
    }
    return to_door;
}

void consume_port_input(SerialPort& port, size_t count) {
    // Erasing past the end of the deque would be undefined, so the count is limited first.
    count = std::min(count, port.input.size());
    port.input.erase(port.input.begin(), port.input.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<std::string> decode_port_bytes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps to the character after the backslash; a backslash at the very end is a broken
        // escape.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'e': out += '\x1b'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                // i stands on the x, so both digits must lie at i + 1 and i + 2: "\x4" has size 3
                // and i + 2 = 3, and is refused.
                if (i + 2 >= text.size()) return std::nullopt;
                int value = 0;
                for (int k = 1; k <= 2; ++k) {
                    const char h = text[i + static_cast<size_t>(k)];
                    // Each digit shifts the earlier one up: for "\x41", 4 and then 4 * 16 + 1 =
                    // 65.
                    value *= 16;
                    if (h >= '0' && h <= '9') value += h - '0';
                    else if (h >= 'a' && h <= 'f') value += h - 'a' + 10;
                    else if (h >= 'A' && h <= 'F') value += h - 'A' + 10;
                    else return std::nullopt;
                }
                out += static_cast<char>(value);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace sim
