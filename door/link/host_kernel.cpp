// The kernel services of int 62h that the door itself asks for.
#include "door/link/host_kernel.h"

#include "wire/host_contract.h"
#include "door/link/kernel_calls.h"

namespace host {

using namespace kernel_calls;

uint16_t kernel_yield() { return call_plain(contract::kYield); }
uint16_t kernel_pause(uint16_t length) { return call_bx(contract::kPause, length); }
uint16_t kernel_queue_waiting(uint16_t queue) { return call_dx(contract::kQueueWaiting, queue); }
uint16_t kernel_send(uint16_t queue, wire::FarAddress frame, uint16_t length) {
    return call_queue_ds_si(contract::kSend, queue, frame, length);
}
uint16_t kernel_receive(uint16_t queue, wire::FarAddress buffer, uint16_t size) {
    return call_queue_ds_si(contract::kReceive, queue, buffer, size);
}
uint16_t kernel_lock() { return call_plain(contract::kLock); }
uint16_t kernel_unlock() { return call_plain(contract::kUnlock); }
uint16_t kernel_task_number(wire::FarAddress cell) { return call_es_bx(contract::kTaskNumber, cell); }
uint16_t kernel_task_table(wire::FarAddress cell) { return call_es_bx(contract::kTaskTable, cell); }

}  // namespace host
