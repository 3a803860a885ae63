// The yardstick for the link: plain request/reply ping-pongs of the link's message size over the
// same kind of socket (a SOCK_SEQPACKET Unix socket pair). With N clients, one server process
// answers them all from one poll loop, as marrick-sim serves its doors: the figure is what the
// host's loop costs beyond the bare exchange. Prints each client's mean nanoseconds per round
// trip, averaged over the clients.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/link_protocol.h"

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 1;
    std::vector<int> server_ends;
    std::vector<pid_t> pids;
    int results[2];
    if (pipe(results) != 0) return 1;
    for (int c = 0; c < clients; ++c) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pair[0]);
            wire::Header message{};
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < calls; ++i) {
                message.op = static_cast<uint16_t>(wire::Op::Interrupt);
                if (send(pair[1], &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) _exit(1);
                if (recv(pair[1], &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) _exit(1);
            }
            const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                              static_cast<double>(calls);
            if (write(results[1], &ns, sizeof ns) != sizeof ns) _exit(1);
            _exit(0);
        }
        close(pair[1]);
        server_ends.push_back(pair[0]);
        pids.push_back(pid);
    }
    close(results[1]);
    std::vector<pollfd> fds;
    for (const int fd : server_ends) fds.push_back(pollfd{fd, POLLIN, 0});
    size_t open_count = fds.size();
    wire::Header message{};
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) return 1;
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            if (recv(p.fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) {
                close(p.fd);
                p.fd = -1;
                --open_count;
                continue;
            }
            message.op = static_cast<uint16_t>(wire::Op::Reply);
            send(p.fd, &message, sizeof message, MSG_NOSIGNAL);
        }
    }
    double sum = 0;
    double ns = 0;
    for (int c = 0; c < clients && read(results[0], &ns, sizeof ns) == sizeof ns; ++c) sum += ns;
    for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    std::printf("pingpong_ns %.0f\n", sum / clients);
    return 0;
}
