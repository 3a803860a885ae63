// A load client for marrick-sim's telnet host: N callers at once over real sockets, each logging
// in as "Load NN" and then either leaving at once, call after call (sessions), or redeeming its
// own codes one after another in one call (redemptions), timing each code from its Enter to
// "Updated your account:".
//
//   telnet_load PORT CALLERS sessions COUNT PASSWORD
//   telnet_load PORT CALLERS redeem COUNT PASSWORD [BASE]   codes: code_of(BASE + caller * COUNT + j)
//
// Prints "sessions_per_s N" or "redemptions_per_s N p99_ms M", and "failed N". Redemptions are
// timed from the moment the last caller reached the menu: the logins' hashing is the sessions'
// figure, not this one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Harrowby's shape, ***-**-***, from a number below 10^8.
std::string code_of(long n) {
    char code[16];
    std::snprintf(code, sizeof code, "%03ld-%02ld-%03ld", (n / 100000) % 1000, (n / 1000) % 100, n % 1000);
    return code;
}

class Line {
public:
    explicit Line(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Line() { close(fd_); }
    bool ok() const { return ok_; }
    void send_text(const std::string& text) {
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) ok_ = false;
    }
    // Reads until `text` has come (what came before it is dropped); false on a close or after 60 s.
    bool wait_for(const std::string& text) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const size_t at = seen_.find(text);
            if (at != std::string::npos) {
                seen_.erase(0, at + text.size());
                return true;
            }
            if (seen_.size() > text.size()) seen_.erase(0, seen_.size() - text.size());
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return ok_ = false;
            char buffer[8192];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return ok_ = false;
            seen_.append(buffer, static_cast<size_t>(n));
        }
    }
    bool wait_closed() {
        char buffer[8192];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return false;
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string seen_;
};

std::string name_of(int caller) {
    char name[32];  // "Load " and any int
    std::snprintf(name, sizeof name, "Load %02d", caller + 1);
    return name;
}

bool log_in(Line& line, int caller, const std::string& password) {
    return line.wait_for("User name: ") && (line.send_text(name_of(caller) + "\r\n"), line.wait_for("Password: ")) &&
           (line.send_text(password + "\r\n"), line.wait_for("Enter Option: "));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: telnet_load PORT CALLERS sessions|redeem COUNT PASSWORD [BASE]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int callers = std::atoi(argv[2]);
    const std::string mode = argv[3];
    const int count = std::atoi(argv[4]);
    const std::string password = argv[5];
    const long base = argc == 7 ? std::atol(argv[6]) : 0;
    std::atomic<int> failed{0};
    std::mutex mutex;
    std::vector<double> latencies_ms;

    Clock::time_point start = Clock::now();
    Clock::time_point last_code_at = start;  // redemptions: the end of the last caller's last code
    // Redeeming callers wait here, logged in (or failed), until every one has come.
    std::condition_variable all_in;
    int arrived = 0;
    const auto arrive_and_wait = [&] {
        std::unique_lock<std::mutex> hold(mutex);
        if (++arrived == callers) {
            start = Clock::now();
            all_in.notify_all();
        }
        all_in.wait(hold, [&] { return arrived == callers; });
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            if (mode == "sessions") {
                for (int s = 0; s < count; ++s) {
                    Line line(port);
                    if (!line.ok() || !log_in(line, c, password)) {
                        ++failed;
                        continue;
                    }
                    line.send_text("X\r\n");
                    if (!line.wait_for("Goodbye from Marrick BBS.") || !line.wait_closed()) ++failed;
                }
                return;
            }
            Line line(port);
            const bool in = line.ok() && log_in(line, c, password);
            arrive_and_wait();
            if (!in) {
                failed += count;
                return;
            }
            std::vector<double> mine;
            for (int j = 0; j < count; ++j) {
                line.send_text("R\r\n");
                if (!line.wait_for("Enter your code or 'quit': ")) break;
                const Clock::time_point entered = Clock::now();
                line.send_text(code_of(base + static_cast<long>(c) * count + j) + "\r\n");
                if (!line.wait_for("Updated your account:")) break;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - entered).count());
                if (!line.wait_for("Enter Option: ")) break;
            }
            const Clock::time_point finished = Clock::now();
            failed += count - static_cast<int>(mine.size());
            line.send_text("X\r\n");
            line.wait_closed();
            const std::lock_guard<std::mutex> hold(mutex);
            latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
            last_code_at = std::max(last_code_at, finished);
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>((mode == "sessions" ? Clock::now() : last_code_at) - start).count();
    const int done = callers * count - failed;
    if (mode == "sessions") {
        std::printf("sessions_per_s %.1f\n", done / seconds);
    } else {
        std::sort(latencies_ms.begin(), latencies_ms.end());
        // The nearest-rank 99th percentile: the smallest time that 99% of the codes took at most.
        const size_t rank = (latencies_ms.size() * 99 + 99) / 100;
        const double p99 = latencies_ms.empty() ? 0 : latencies_ms[rank - 1];
        std::printf("redemptions_per_s %.1f p99_ms %.2f\n", done / seconds, p99);
    }
    std::printf("failed %d\n", failed.load());
    return failed == 0 ? 0 : 1;
}
