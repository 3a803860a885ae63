// The FOSSIL-style serial driver (int 14h, AH = service, DX = port = node number). The host
// writes the door's text to the caller itself, so nothing ever waits in the driver's output
// buffer; what the caller's line sends to the port (--port-input, @port) waits in its input
// buffer until a door reads it with 02h or 18h. The driver's own services from 40h on change
// nothing and answer AX = 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/far_address.h"
#include "wire/registers.h"

namespace sim {

// AH of a status answer: the output buffer and the transmitter are empty (bits 40h and 20h).
constexpr uint16_t kStatusIdleOutput = 0x6000;
// AH bit 01h of a status answer: input is waiting.
constexpr uint16_t kStatusInputWaiting = 0x0100;
// 04h answers the driver's signature in AX, and in BX the highest standard function it answers
// (BL) and the revision of the functions (BH).
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kFossilInitBx = 0x051B;
// 02h on a line that has gone, with nothing left to read: no character will come.
constexpr uint16_t kNoCharacter = 0xFFFF;
// The input buffer holds what one screen of typing could be, and more: bytes beyond it are
// dropped, as a driver's full buffer drops them.
constexpr size_t kPortInputSize = 4096;
// 1Bh's record of the driver: its size, and what it says of the buffers and the screen.
constexpr size_t kDriverInfoSize = 19;

struct SerialPort {
    std::deque<uint8_t> input;  // sent by the caller's line, not yet read
    bool dtr = true;
    bool initialised = false;
    uint8_t line_parameters = 0;
    uint8_t flow_control = 0;
};

// What 03h answers: the output side idle, carrier detect, input waiting.
uint16_t port_status(const SerialPort& port, bool carrier);

// The caller's line sends bytes to the port; false when some were dropped for want of room.
bool put_port_input(SerialPort& port, std::string_view bytes);

// What the driver needs of the node around the port.
class PortLine {
public:
    virtual ~PortLine() = default;
    virtual bool carrier() const = 0;
    // Bytes the door transmits, to the caller's screen.
    virtual void transmit(std::string_view bytes) = 0;
    // DTR lowered: the modem hangs up the caller.
    virtual void hang_up() = 0;
};

// The door memory a call reaches at ES:DI, known from its registers before it is carried out:
// 19h reads the bytes to transmit; 18h and 1Bh write what they answer.
struct SerialMemory {
    enum class Kind { None, Read, Write } kind = Kind::None;
    wire::FarAddress at{};
    size_t length = 0;
};
SerialMemory serial_memory(const wire::Registers& regs, const SerialPort& port);

// 02h with nothing to read waits while carrier is up.
bool serial_must_wait(const wire::Registers& regs, const SerialPort& port, bool carrier);

// Carries out the call and leaves the answer in `regs`. For 19h `from_door` holds the bytes read
// at ES:DI; for 18h and 1Bh the result holds the bytes to write there. 18h leaves what it read
// in the input buffer: consume_port_input takes it once the bytes are in the door's memory.
std::vector<uint8_t> serial_call(wire::Registers& regs, SerialPort& port, PortLine& line,
                                 const std::vector<uint8_t>& from_door);
void consume_port_input(SerialPort& port, size_t count);

// "\r", "\n", "\e", "\\" and "\xHH" in `text` stand for CR, LF, ESC, a backslash and any byte;
// nothing when an escape is broken.
std::optional<std::string> decode_port_bytes(std::string_view text);

}  // namespace sim
