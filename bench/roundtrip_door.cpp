// A door that only asks the kernel whether a frame waits on its input queue (service 10): each
// call is one round trip through the link and the host's event loop, answered at once. Prints
// the mean nanoseconds per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "wire/host_contract.h"
#include "door/platform/raise.h"

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    wire::Registers regs;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        regs = wire::Registers{};
        regs.ax = wire::make_word(contract::kQueueWaiting, 0);
        regs.dx = 4;  // node 1's input queue: nothing waits there
        platform::raise(wire::kVectorKernel, regs);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
    std::printf("roundtrip_ns %.0f\n", ns);
    return 0;
}
