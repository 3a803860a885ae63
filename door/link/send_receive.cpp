// Every frame the door sends or receives passes through these two.
#include "wire/host_contract.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"

namespace host {

// A full host queue is not an error: the door pauses, letting the host drain it, and tries
// again for as long as it takes.
uint16_t door_send(uint16_t queue, wire::FarAddress frame, uint16_t length) {
    uint16_t answer = kernel_send(queue, frame, length);
    while (answer == contract::kSendQueueFull) {
        kernel_pause(contract::kPauseBetweenSends);
        answer = kernel_send(queue, frame, length);
    }
    return static_cast<uint16_t>(answer + 1);
}

// The kernel parks the door until a frame comes; "call again" is repeated at once, since the
// receive itself already handed the processor over.
uint16_t door_receive(uint16_t queue, wire::FarAddress buffer, uint16_t size) {
    door_end_if_terminated();
    uint16_t answer = kernel_receive(queue, buffer, size);
    while (answer == contract::kReceiveCallAgain) answer = kernel_receive(queue, buffer, size);
    return answer;
}

}  // namespace host
