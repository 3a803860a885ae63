// The yardstick for the link: a plain request/reply ping-pong of the link's message size over the
// same kind of socket (a SOCK_SEQPACKET Unix socket pair) between two processes.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/link_protocol.h"

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 1;
    const pid_t pid = fork();
    wire::Header message{};
    if (pid == 0) {
        close(pair[0]);
        while (recv(pair[1], &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
            message.op = static_cast<uint16_t>(wire::Op::Reply);
            if (send(pair[1], &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) break;
        }
        _exit(0);
    }
    close(pair[1]);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        message.op = static_cast<uint16_t>(wire::Op::Interrupt);
        if (send(pair[0], &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return 1;
        if (recv(pair[0], &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    close(pair[0]);
    waitpid(pid, nullptr, 0);
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
    std::printf("pingpong_ns %.0f\n", ns);
    return 0;
}
