// How the kernel services of int 62h load their registers: each loads exactly the registers
// that the service takes; a far address goes in as its segment in DS or ES and its offset in SI,
// BX or DX. Shared by the door's own services (host_kernel.cpp) and the further ones
// (kernel_further.cpp), which only the doors that use them link.
#pragma once

#include <cstdint>

#include "door/platform/far.h"
#include "door/platform/raise.h"

namespace host::kernel_calls {

using wire::FarAddress;
using wire::Registers;

inline uint16_t raise_kernel(uint8_t service, wire::Registers& regs) {
    regs.ax = wire::make_word(service, 0);
    platform::raise(wire::kVectorKernel, regs);
    return regs.ax;
}

inline uint16_t call_plain(uint8_t service) {
    wire::Registers regs;
    return raise_kernel(service, regs);
}

inline uint16_t call_dx(uint8_t service, uint16_t dx) {
    wire::Registers regs;
    regs.dx = dx;
    return raise_kernel(service, regs);
}

inline uint16_t call_bx(uint8_t service, uint16_t bx) {
    wire::Registers regs;
    regs.bx = bx;
    return raise_kernel(service, regs);
}

inline uint16_t call_es_bx(uint8_t service, wire::FarAddress es_bx) {
    wire::Registers regs;
    regs.es = es_bx.segment;
    regs.bx = es_bx.offset;
    return raise_kernel(service, regs);
}

inline uint16_t call_es_bx_cx(uint8_t service, wire::FarAddress es_bx, uint16_t cx) {
    wire::Registers regs;
    regs.es = es_bx.segment;
    regs.bx = es_bx.offset;
    regs.cx = cx;
    return raise_kernel(service, regs);
}

inline uint16_t call_es_bx_cx_dx(uint8_t service, wire::FarAddress es_bx, uint16_t cx, uint16_t dx) {
    wire::Registers regs;
    regs.es = es_bx.segment;
    regs.bx = es_bx.offset;
    regs.cx = cx;
    regs.dx = dx;
    return raise_kernel(service, regs);
}

inline uint16_t call_queue_ds_si(uint8_t service, uint16_t queue, wire::FarAddress ds_si, uint16_t cx) {
    wire::Registers regs;
    regs.dx = queue;
    regs.ds = ds_si.segment;
    regs.si = ds_si.offset;
    regs.cx = cx;
    return raise_kernel(service, regs);
}

inline uint16_t call_bx_ds_dx_cx(uint8_t service, uint16_t bx, wire::FarAddress ds_dx, uint16_t cx) {
    wire::Registers regs;
    regs.bx = bx;
    regs.ds = ds_dx.segment;
    regs.dx = ds_dx.offset;
    regs.cx = cx;
    return raise_kernel(service, regs);
}

}  // namespace host::kernel_calls
