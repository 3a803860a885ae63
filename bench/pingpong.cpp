// The yardstick for the link: plain request/reply ping-pongs of the link's message size over the
// same kind of socket (a SOCK_SEQPACKET Unix socket pair). With N clients, one server process
// answers them all from one poll loop, as marrick-sim serves its doors: the figure is what the
// host's loop costs beyond the bare exchange. Prints each client's mean nanoseconds per round
// trip, averaged over the clients.
//
//   pingpong CALLS CLIENTS            the socket pair (as above)
//   pingpong CALLS 1 eventfd          two processes, one eventfd each way, blocking reads
//   pingpong CALLS 1 futex            a futex word in shared memory, each side sleeping on it
//   pingpong CALLS 1 futex-spin       the same, each side spinning 20 us before it sleeps: the
//                                     floor for an exchange between two processes
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "wire/link_protocol.h"

namespace {

double seconds_between(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Waits until `word` holds `want`: spins for `spin_ns` first, then sleeps on it.
void wait_for(std::atomic<uint32_t>& word, uint32_t want, std::atomic<uint32_t>& sleeps, long spin_ns) {
    if (spin_ns > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spin_ns);
        int spins = 0;
        while (word.load() != want) {
            __builtin_ia32_pause();
            if (++spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
    }
    if (word.load() == want) return;
    sleeps.store(1);
    for (uint32_t seen = word.load(); seen != want; seen = word.load()) {
        syscall(SYS_futex, &word, FUTEX_WAIT, seen, nullptr, nullptr, 0);
    }
    sleeps.store(0);
}

void hand_over(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeps) {
    word.store(value);
    if (sleeps.load() != 0) syscall(SYS_futex, &word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

struct Shared {
    std::atomic<uint32_t> turn{0};  // 1: a request waits, 2: its reply
    std::atomic<uint32_t> client_sleeps{0};
    std::atomic<uint32_t> server_sleeps{0};
    wire::Header request{};
    wire::Header reply{};
};

// One client and one server process, over eventfds or a futex word in shared memory.
int two_processes(long calls, const std::string& mode) {
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) return 1;
    new (shared) Shared;
    const int to_server = eventfd(0, 0);
    const int to_client = eventfd(0, 0);
    const long spin_ns = mode == "futex-spin" ? 20000 : 0;
    const bool futex = mode != "eventfd";
    const pid_t pid = fork();
    if (pid == 0) {
        uint64_t n = 0;
        for (long i = 0; i < calls; ++i) {
            if (futex) {
                wait_for(shared->turn, 1, shared->server_sleeps, spin_ns);
                shared->reply = shared->request;
                hand_over(shared->turn, 2, shared->client_sleeps);
            } else {
                if (read(to_server, &n, sizeof n) != sizeof n) _exit(1);
                shared->reply = shared->request;
                n = 1;
                if (write(to_client, &n, sizeof n) != sizeof n) _exit(1);
            }
        }
        _exit(0);
    }
    uint64_t n = 1;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        shared->request.op = static_cast<uint16_t>(wire::Op::Interrupt);
        if (futex) {
            hand_over(shared->turn, 1, shared->server_sleeps);
            wait_for(shared->turn, 2, shared->client_sleeps, spin_ns);
        } else {
            n = 1;
            if (write(to_server, &n, sizeof n) != sizeof n) return 1;
            if (read(to_client, &n, sizeof n) != sizeof n) return 1;
        }
    }
    const double ns = seconds_between(start) / static_cast<double>(calls);
    waitpid(pid, nullptr, 0);
    std::printf("pingpong_ns %.0f\n", ns);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::string mode = argc > 3 ? argv[3] : "socket";
    if (mode != "socket") return two_processes(calls, mode);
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
