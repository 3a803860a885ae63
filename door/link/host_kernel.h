// One small function per kernel service (int 62h): load the registers, raise, hand back AX.
// What each service means to the door is in host_contract.h; services marked "unused" are
// part of the set but nothing in the program calls them. The door's own services are
// host_kernel.cpp's; those of program starts and the unused ones are kernel_further.cpp's, in
// paywick_link_further, which paywick does not link.
#pragma once

#include <cstdint>

#include "door/platform/far.h"

namespace host {

uint16_t kernel_yield();                                     // 1
uint16_t kernel_service_2(uint16_t dx);                      // 2, unused
uint16_t kernel_service_3(uint16_t dx);                      // 3, unused
uint16_t kernel_service_4(uint16_t dx);                      // 4, unused
uint16_t kernel_pause(uint16_t length);                      // 5
uint16_t kernel_service_6();                                 // 6, unused
uint16_t kernel_service_7(wire::FarAddress es_bx, uint16_t cx);  // 7, unused
uint16_t kernel_service_8(uint16_t bx);                      // 8, unused
uint16_t kernel_service_9(uint16_t bx);                      // 9, unused
uint16_t kernel_queue_waiting(uint16_t queue);               // 10
uint16_t kernel_send(uint16_t queue, wire::FarAddress frame, uint16_t length);    // 11
uint16_t kernel_receive(uint16_t queue, wire::FarAddress buffer, uint16_t size);  // 12
uint16_t kernel_lock();                                      // 13
uint16_t kernel_unlock();                                    // 14
uint16_t kernel_start_program(wire::FarAddress command, uint16_t cx, uint16_t dx);  // 15
uint16_t kernel_service_16();                                // 16, unused
uint16_t kernel_task_number(wire::FarAddress cell);      // 17
uint16_t kernel_task_table(wire::FarAddress cell);       // 18
uint16_t kernel_started_task();                              // 19
uint16_t kernel_service_20(uint16_t bx, wire::FarAddress ds_dx, uint16_t cx);  // 20, unused
uint16_t kernel_read_captured(uint16_t task, wire::FarAddress buffer, uint16_t size);  // 21
uint16_t kernel_start_captured(wire::FarAddress command, uint16_t cx, uint16_t dx);    // 22
uint16_t kernel_service_23(wire::FarAddress es_bx, uint16_t cx, uint16_t dx);  // 23, unused
uint16_t kernel_captured_waiting(uint16_t task);             // 24

}  // namespace host
