// The kernel services of int 62h. Each loads exactly the registers that the service takes; a far
// address goes in as its segment in DS or ES and its offset in SI, BX or DX.
#include "host/kernel.h"

#include "host/host_contract.h"
#include "platform/machine.h"

namespace host {

namespace {

using platform::FarAddress;
using platform::Registers;

// Puts the service number and a zero byte in AX, raises int 62h and returns AX; what the machine
// leaves in the other registers is lost with the helper's local copy. Without a host the registers
// come back unchanged, so the caller sees its own request value as the answer.
uint16_t raise_kernel(uint8_t service, Registers& regs) {
    regs.ax = platform::make_word(service, 0);
    platform::raise(platform::kVectorKernel, regs);
    return regs.ax;
}

uint16_t call_plain(uint8_t service) {
    Registers regs;
    return raise_kernel(service, regs);
}

// For services whose single argument travels in DX; call_bx does the same through BX, so the
// choice of helper decides which register the host finds it in.
uint16_t call_dx(uint8_t service, uint16_t dx) {
    Registers regs;
    regs.dx = dx;
    return raise_kernel(service, regs);
}

uint16_t call_bx(uint8_t service, uint16_t bx) {
    Registers regs;
    regs.bx = bx;
    return raise_kernel(service, regs);
}

// The machine may read or write at this address while the raise waits, so its window from far_of
// must still stand for the caller's buffer.
uint16_t call_es_bx(uint8_t service, FarAddress es_bx) {
    Registers regs;
    regs.es = es_bx.segment;
    regs.bx = es_bx.offset;
    return raise_kernel(service, regs);
}

uint16_t call_es_bx_cx(uint8_t service, FarAddress es_bx, uint16_t cx) {
    Registers regs;
    regs.es = es_bx.segment;
    regs.bx = es_bx.offset;
    regs.cx = cx;
    return raise_kernel(service, regs);
}

uint16_t call_es_bx_cx_dx(uint8_t service, FarAddress es_bx, uint16_t cx, uint16_t dx) {
    Registers regs;
    regs.es = es_bx.segment;
    regs.bx = es_bx.offset;
    regs.cx = cx;
    regs.dx = dx;
    return raise_kernel(service, regs);
}

// DX carries the queue, so the address goes in DS:SI instead of DS:DX.
uint16_t call_queue_ds_si(uint8_t service, uint16_t queue, FarAddress ds_si, uint16_t cx) {
    Registers regs;
    regs.dx = queue;
    regs.ds = ds_si.segment;
    regs.si = ds_si.offset;
    regs.cx = cx;
    return raise_kernel(service, regs);
}

// Here DX is the offset half of DS:DX, which is why the leading value goes in BX.
uint16_t call_bx_ds_dx_cx(uint8_t service, uint16_t bx, FarAddress ds_dx, uint16_t cx) {
    Registers regs;
    regs.bx = bx;
    regs.ds = ds_dx.segment;
    regs.dx = ds_dx.offset;
    regs.cx = cx;
    return raise_kernel(service, regs);
}

}  // namespace

uint16_t kernel_yield() { return call_plain(contract::kYield); }
uint16_t kernel_service_2(uint16_t dx) { return call_dx(contract::kService2, dx); }
uint16_t kernel_service_3(uint16_t dx) { return call_dx(contract::kService3, dx); }
uint16_t kernel_service_4(uint16_t dx) { return call_dx(contract::kService4, dx); }
// The length goes in BX, unlike the DX argument of services 2 to 4.
uint16_t kernel_pause(uint16_t length) { return call_bx(contract::kPause, length); }
uint16_t kernel_service_6() { return call_plain(contract::kService6); }

uint16_t kernel_service_7(FarAddress es_bx, uint16_t cx) {
    return call_es_bx_cx(contract::kService7, es_bx, cx);
}

uint16_t kernel_service_8(uint16_t bx) { return call_bx(contract::kService8, bx); }
uint16_t kernel_service_9(uint16_t bx) { return call_bx(contract::kService9, bx); }
uint16_t kernel_queue_waiting(uint16_t queue) { return call_dx(contract::kQueueWaiting, queue); }

// CX gives the length of the frame; kernel_receive loads the same registers, with CX as the room
// in its buffer.
uint16_t kernel_send(uint16_t queue, FarAddress frame, uint16_t length) {
    return call_queue_ds_si(contract::kSend, queue, frame, length);
}

uint16_t kernel_receive(uint16_t queue, FarAddress buffer, uint16_t size) {
    return call_queue_ds_si(contract::kReceive, queue, buffer, size);
}

// Neither lock nor unlock passes an argument, so nothing here names what is locked, and pairing
// the calls is up to the caller.
uint16_t kernel_lock() { return call_plain(contract::kLock); }
uint16_t kernel_unlock() { return call_plain(contract::kUnlock); }

uint16_t kernel_start_program(FarAddress command, uint16_t cx, uint16_t dx) {
    return call_es_bx_cx_dx(contract::kStartProgram, command, cx, dx);
}

uint16_t kernel_service_16() { return call_plain(contract::kService16); }

// No length goes with the address in these two calls, so the host cannot learn the cell's size
// from them.
uint16_t kernel_task_number(FarAddress cell) { return call_es_bx(contract::kTaskNumber, cell); }
uint16_t kernel_task_table(FarAddress cell) { return call_es_bx(contract::kTaskTable, cell); }

uint16_t kernel_started_task() { return call_plain(contract::kStartedTask); }

uint16_t kernel_service_20(uint16_t bx, FarAddress ds_dx, uint16_t cx) {
    return call_bx_ds_dx_cx(contract::kService20, bx, ds_dx, cx);
}

// The task goes in BX and the buffer in DS:DX, not in DS:SI as for kernel_receive.
uint16_t kernel_read_captured(uint16_t task, FarAddress buffer, uint16_t size) {
    return call_bx_ds_dx_cx(contract::kReadCaptured, task, buffer, size);
}

// Loads the same registers as kernel_start_program; just the service number differs.
uint16_t kernel_start_captured(FarAddress command, uint16_t cx, uint16_t dx) {
    return call_es_bx_cx_dx(contract::kStartCaptured, command, cx, dx);
}

uint16_t kernel_service_23(FarAddress es_bx, uint16_t cx, uint16_t dx) {
    return call_es_bx_cx_dx(contract::kService23, es_bx, cx, dx);
}

uint16_t kernel_captured_waiting(uint16_t task) { return call_bx(contract::kCapturedWaiting, task); }

}  // namespace host
