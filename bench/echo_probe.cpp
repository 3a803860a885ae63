// How long the host's loop takes to answer a keystroke while something else loads the host: a
// telnet caller at the login prompt types a letter and erases it, again and again, timing each
// echo from its key to the echo's last byte. The host's login line echoes from the loop itself
// (no door, no worker), so an echo held long is the loop held, or the processor taken from it.
//
//   echo_probe PORT -- COMMAND [ARG...]
//
// Probes from before COMMAND starts until it ends (COMMAND's output passes through), then prints
// "echo_round_trips N p99_ms P max_ms M" and exits with COMMAND's status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "load_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

// Between two keys, so that the probe takes a little of one processor, not all of it; far
// below the 10 ms that a held loop is measured against.
constexpr auto kPause = std::chrono::microseconds(500);
// An echo that takes longer than this is the host gone, not slow.
constexpr int kPatienceMs = 10000;

class Probe {
public:
    explicit Probe(int port) {
        ok_ = load::connect_loopback(port, fd_);
    }
    ~Probe() { close(fd_); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool wait_for(const std::string& text) {
        for (;;) {
            if (load::take_through(seen_, text)) return true;
            pollfd p{fd_, POLLIN, 0};
            if (!ok_ || poll(&p, 1, kPatienceMs) <= 0) return ok_ = false;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return ok_ = false;
            seen_.append(buffer, static_cast<size_t>(n));
        }
    }
    // One key and its echo, timed in milliseconds; negative when no echo came.
    double round_trip(const std::string& key, const std::string& echo) {
        const Clock::time_point sent = Clock::now();
        if (::send(fd_, key.data(), key.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(key.size())) ok_ = false;
        if (!wait_for(echo)) return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: echo_probe PORT -- COMMAND [ARG...]\n");
        return 2;
    }
    Probe probe(std::atoi(argv[1]));
    if (!probe.wait_for("User name: ")) {
        std::fprintf(stderr, "echo_probe: no login prompt on port %s\n", argv[1]);
        return 2;
    }
    std::atomic<bool> done{false};
    std::vector<double> trips_ms;
    std::thread prober([&] {
        while (!done && probe.ok()) {
            for (const auto& [key, echo] : {std::pair<std::string, std::string>{"a", "a"}, {"\x7f", "\b \b"}}) {
                const double ms = probe.round_trip(key, echo);
                if (ms >= 0) trips_ms.push_back(ms);
                std::this_thread::sleep_for(kPause);
            }
        }
    });
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) status = 127 << 8;
    done = true;
    prober.join();
    std::sort(trips_ms.begin(), trips_ms.end());
    const double p99 = trips_ms.empty() ? 0 : trips_ms[(trips_ms.size() * 99 + 99) / 100 - 1];
    std::printf("echo_round_trips %zu p99_ms %.2f max_ms %.2f%s\n", trips_ms.size(), p99,
                trips_ms.empty() ? 0 : trips_ms.back(), probe.ok() ? "" : " (the probe's call was lost)");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
