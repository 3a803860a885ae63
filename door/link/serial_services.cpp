// The serial driver's further calls, for the doors built on the host link that use them: each
// loads exactly the registers its service takes. The door's own status request is serial.cpp's.
#include "door/link/serial.h"

#include "wire/host_contract.h"
#include "door/link/host_kernel.h"
#include "door/platform/raise.h"

namespace host {

namespace {

using wire::FarAddress;
using wire::Registers;

uint16_t raise_serial(uint8_t service, wire::Registers& regs, uint8_t al = 0) {
    regs.ax = wire::make_word(service, al);
    platform::raise(wire::kVectorSerial, regs);
    return regs.ax;
}

uint16_t call_port(uint8_t service, uint16_t port, uint8_t al = 0) {
    wire::Registers regs;
    regs.dx = port;
    return raise_serial(service, regs, al);
}

uint16_t call_plain(uint8_t service) {
    wire::Registers regs;
    return raise_serial(service, regs);
}

uint16_t call_block(uint8_t service, uint16_t port, wire::FarAddress es_di, uint16_t cx) {
    wire::Registers regs;
    regs.dx = port;
    regs.es = es_di.segment;
    regs.di = es_di.offset;
    regs.cx = cx;
    return raise_serial(service, regs);
}

uint8_t* cell_bytes(wire::FarAddress cell) {
    uint8_t* bytes = platform::door_memory(cell, 4);
    return bytes != nullptr ? bytes : platform::host_memory(cell, 4);
}

}  // namespace

namespace serial_service {

uint16_t set_line(uint16_t port, uint8_t line_parameters) {
    return call_port(contract::kSerialSetLine, port, line_parameters);
}
uint16_t receive(uint16_t port) {
    return wire::low_byte(call_port(contract::kSerialReceive, port));
}
uint16_t status(uint16_t port) { return serial_status(port); }
uint16_t initialise(uint16_t port) { return call_port(contract::kSerialInit, port); }
uint16_t deinitialise(uint16_t port) { return call_port(contract::kSerialDeinit, port); }
uint16_t set_dtr(uint16_t port, bool raise) {
    return call_port(contract::kSerialDtr, port, raise ? 1 : 0);
}
uint16_t purge_output(uint16_t port) { return call_port(contract::kSerialPurgeOutput, port); }
uint16_t purge_input(uint16_t port) { return call_port(contract::kSerialPurgeInput, port); }
uint16_t transmit_no_wait(uint16_t port, uint8_t character) {
    return call_port(contract::kSerialTransmitNoWait, port, character);
}
uint16_t flow_control(uint16_t port, uint8_t bits) {
    return call_port(contract::kSerialFlowControl, port, bits);
}

uint16_t read_block(uint16_t port, void* buffer, uint16_t size) {
    return call_block(contract::kSerialReadBlock, port, platform::far_of(buffer, size), size);
}
uint16_t write_block(uint16_t port, const void* buffer, uint16_t count) {
    return call_block(contract::kSerialWriteBlock, port, platform::far_of(buffer, count), count);
}
uint16_t driver_info(uint16_t port, void* buffer, uint16_t size) {
    return call_block(contract::kSerialDriverInfo, port, platform::far_of(buffer, size), size);
}

uint16_t service_40(uint16_t port, uint16_t bx, uint16_t cx, uint16_t di) {
    wire::Registers regs;
    regs.dx = port;
    regs.bx = bx;
    regs.cx = cx;
    regs.di = di;
    return raise_serial(contract::kSerial40, regs);
}

uint16_t service_41(wire::FarAddress cell) {
    wire::Registers regs;
    const uint16_t ax = raise_serial(contract::kSerial41, regs);
    if (uint8_t* bytes = cell_bytes(cell)) {
        contract::store_u16(bytes, regs.bx);
        contract::store_u16(bytes + 2, ax);
    }
    return ax;
}

uint16_t service_42() { return call_plain(contract::kSerial42); }

uint16_t service_43(uint16_t port, uint16_t bx, uint16_t cx) {
    wire::Registers regs;
    regs.dx = port;
    regs.bx = bx;
    regs.cx = cx;
    return raise_serial(contract::kSerial43, regs);
}

uint16_t service_44() { return call_plain(contract::kSerial44); }
uint16_t service_45(uint16_t port) { return call_port(contract::kSerial45, port); }

uint16_t service_46(wire::FarAddress es_di) {
    wire::Registers regs;
    regs.es = es_di.segment;
    regs.di = es_di.offset;
    return raise_serial(contract::kSerial46, regs);
}

uint16_t service_48(uint16_t port) { return call_port(contract::kSerial48, port); }
uint16_t service_49(uint16_t port, uint8_t al) { return call_port(contract::kSerial49, port, al); }
uint16_t service_4a(uint16_t port, uint8_t al) { return call_port(contract::kSerial4A, port, al); }
uint16_t service_4b(uint16_t port) { return call_port(contract::kSerial4B, port); }
uint16_t service_4c(uint16_t port) { return call_port(contract::kSerial4C, port); }

}  // namespace serial_service

// The first status request comes after a yield, so the host has had a turn to send.
void serial_wait_output_empty(uint16_t port) {
    do {
        kernel_yield();
    } while ((serial_status(port) & contract::kStatusOutputEmpty) == 0);
}

}  // namespace host
