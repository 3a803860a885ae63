// The kernel services that the door itself never asks for: those of program starts and captured
// output (the further host requests), and the ones nothing in the program calls. Only the doors
// that use them link them.
#include "door/link/host_kernel.h"

#include "wire/host_contract.h"
#include "door/link/kernel_calls.h"

namespace host {

using namespace kernel_calls;

uint16_t kernel_service_2(uint16_t dx) { return call_dx(contract::kService2, dx); }
uint16_t kernel_service_3(uint16_t dx) { return call_dx(contract::kService3, dx); }
uint16_t kernel_service_4(uint16_t dx) { return call_dx(contract::kService4, dx); }
uint16_t kernel_service_6() { return call_plain(contract::kService6); }
uint16_t kernel_service_7(wire::FarAddress es_bx, uint16_t cx) {
    return call_es_bx_cx(contract::kService7, es_bx, cx);
}
uint16_t kernel_service_8(uint16_t bx) { return call_bx(contract::kService8, bx); }
uint16_t kernel_service_9(uint16_t bx) { return call_bx(contract::kService9, bx); }
uint16_t kernel_start_program(wire::FarAddress command, uint16_t cx, uint16_t dx) {
    return call_es_bx_cx_dx(contract::kStartProgram, command, cx, dx);
}
uint16_t kernel_service_16() { return call_plain(contract::kService16); }
uint16_t kernel_started_task() { return call_plain(contract::kStartedTask); }
uint16_t kernel_service_20(uint16_t bx, wire::FarAddress ds_dx, uint16_t cx) {
    return call_bx_ds_dx_cx(contract::kService20, bx, ds_dx, cx);
}
uint16_t kernel_read_captured(uint16_t task, wire::FarAddress buffer, uint16_t size) {
    return call_bx_ds_dx_cx(contract::kReadCaptured, task, buffer, size);
}
uint16_t kernel_start_captured(wire::FarAddress command, uint16_t cx, uint16_t dx) {
    return call_es_bx_cx_dx(contract::kStartCaptured, command, cx, dx);
}
uint16_t kernel_service_23(wire::FarAddress es_bx, uint16_t cx, uint16_t dx) {
    return call_es_bx_cx_dx(contract::kService23, es_bx, cx, dx);
}
uint16_t kernel_captured_waiting(uint16_t task) { return call_bx(contract::kCapturedWaiting, task); }

}  // namespace host
