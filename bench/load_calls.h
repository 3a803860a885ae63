// What the load clients of marrick-sim's host share, whatever front they call by: the callers'
// names and codes, the calls each caller makes, how they are timed and the figures printed. A
// front's client brings its own Line (how a call is made and spoken) and this drives N of them.
//
//   CLIENT PORT CALLERS sessions COUNT SECRET          log in, leave with X; COUNT calls a caller
//   CLIENT PORT CALLERS redeem COUNT SECRET [BASE]     one call, COUNT codes: code_of(BASE + caller * COUNT + j)
//   CLIENT PORT CALLERS logins COUNT SECRET            a login alone, then hang up (a front that has one)
//
// Prints "sessions_per_s N first_screen_ms M" (M: the median from the connect to the door's menu,
// the login included), "redemptions_per_s N p99_ms M" or "logins_per_s N", then "failed N".
// Redemptions are timed from the moment the last caller reached the menu: the logins' hashing is
// the sessions' figure, not this one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace load {

using Clock = std::chrono::steady_clock;

// How long a caller waits for any one text before its call counts as failed.
constexpr std::chrono::seconds kPatience{60};

// Harrowby's shape, ***-**-***, from a number below 10^8.
inline std::string code_of(long n) {
    char code[16];
    std::snprintf(code, sizeof code, "%03ld-%02ld-%03ld", (n / 100000) % 1000, (n / 1000) % 100, n % 1000);
    return code;
}

// The bench's accounts, "Load 01" to "Load 32", all with one password (and one key, if any).
inline std::string name_of(int caller) {
    char name[32];  // "Load " and any int
    std::snprintf(name, sizeof name, "Load %02d", caller + 1);
    return name;
}

struct Plan {
    int port = 0;
    int callers = 0;
    std::string mode;
    int count = 0;
    std::string secret;
    long base = 0;
};

inline bool parse(int argc, char** argv, const char* client, bool has_logins, Plan& plan) {
    const std::string mode = argc > 3 ? argv[3] : "";
    if ((argc != 6 && argc != 7) || (mode != "sessions" && mode != "redeem" && (mode != "logins" || !has_logins))) {
        std::fprintf(stderr, "usage: %s PORT CALLERS sessions|redeem%s COUNT SECRET [BASE]\n", client,
                     has_logins ? "|logins" : "");
        return false;
    }
    plan.port = std::atoi(argv[1]);
    plan.callers = std::atoi(argv[2]);
    plan.mode = mode;
    plan.count = std::atoi(argv[4]);
    plan.secret = argv[5];
    plan.base = argc == 7 ? std::atol(argv[6]) : 0;
    return plan.callers > 0 && plan.count > 0;
}

// A socket to marrick-sim on 127.0.0.1:`port`, keys sent at once (no Nagle); false when the
// connection was refused (`fd` is still the socket's, to be closed).
inline bool connect_loopback(int port, int& fd) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connected;
}

// Whether `text` has come in `seen`: if so, it and all before it are dropped; if not, only
// what could still be the start of it is kept, so a long screen is not held.
inline bool take_through(std::string& seen, const std::string& text) {
    const size_t at = seen.find(text);
    if (at != std::string::npos) {
        seen.erase(0, at + text.size());
        return true;
    }
    if (seen.size() > text.size()) seen.erase(0, seen.size() - text.size());
    return false;
}

// The nearest-rank 99th percentile: the smallest time that 99% of the samples took at most.
inline double p99_of(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[(samples.size() * 99 + 99) / 100 - 1];
}

inline double median_of(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[(samples.size() - 1) / 2];
}

// `call(caller)` makes a Line logged in and at the door's menu, or one that is not ok();
// `log_in_only(caller)` makes a login alone and says whether it went through. A Line has
// ok(), send_line(TEXT) (the text and the front's Enter), wait_for(TEXT) (reads until TEXT has
// come, dropping what came before it; false on a close or after kPatience) and wait_closed().
template <typename Call, typename LogInOnly>
int run(const Plan& plan, Call call, LogInOnly log_in_only) {
    std::atomic<int> failed{0};
    std::mutex mutex;
    std::vector<double> latencies_ms;  // redemptions; sessions: each call's first screen
    Clock::time_point start = Clock::now();
    Clock::time_point last_code_at = start;  // redemptions: the end of the last caller's last code
    // Redeeming callers wait here, logged in (or failed), until every one has come.
    std::condition_variable all_in;
    int arrived = 0;
    const auto arrive_and_wait = [&] {
        std::unique_lock<std::mutex> hold(mutex);
        if (++arrived == plan.callers) {
            start = Clock::now();
            all_in.notify_all();
        }
        all_in.wait(hold, [&] { return arrived == plan.callers; });
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < plan.callers; ++c) {
        threads.emplace_back([&, c] {
            if (plan.mode == "logins") {
                for (int s = 0; s < plan.count; ++s) failed += log_in_only(c) ? 0 : 1;
                return;
            }
            if (plan.mode == "sessions") {
                for (int s = 0; s < plan.count; ++s) {
                    const Clock::time_point dialled = Clock::now();
                    const auto line = call(c);
                    if (!line->ok()) {
                        ++failed;
                        continue;
                    }
                    {
                        const std::lock_guard<std::mutex> hold(mutex);
                        latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - dialled).count());
                    }
                    line->send_line("X");
                    if (!line->wait_for("Goodbye from Marrick BBS.") || !line->wait_closed()) ++failed;
                }
                return;
            }
            const auto line = call(c);
            const bool in = line->ok();
            arrive_and_wait();
            if (!in) {
                failed += plan.count;
                return;
            }
            std::vector<double> mine;
            for (int j = 0; j < plan.count; ++j) {
                line->send_line("R");
                if (!line->wait_for("Enter your code or 'quit': ")) break;
                const Clock::time_point entered = Clock::now();
                line->send_line(code_of(plan.base + static_cast<long>(c) * plan.count + j));
                if (!line->wait_for("Updated your account:")) break;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - entered).count());
                if (!line->wait_for("Enter Option: ")) break;
            }
            const Clock::time_point finished = Clock::now();
            failed += plan.count - static_cast<int>(mine.size());
            line->send_line("X");
            line->wait_closed();
            const std::lock_guard<std::mutex> hold(mutex);
            latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
            last_code_at = std::max(last_code_at, finished);
        });
    }
    for (std::thread& t : threads) t.join();
    const bool redeem = plan.mode == "redeem";
    const double seconds = std::chrono::duration<double>((redeem ? last_code_at : Clock::now()) - start).count();
    const int done = plan.callers * plan.count - failed;
    if (redeem) {
        std::printf("redemptions_per_s %.1f p99_ms %.2f\n", done / seconds, p99_of(latencies_ms));
    } else if (plan.mode == "sessions") {
        std::printf("sessions_per_s %.1f first_screen_ms %.2f\n", done / seconds, median_of(latencies_ms));
    } else {
        std::printf("%s_per_s %.1f\n", plan.mode.c_str(), done / seconds);
    }
    std::printf("failed %d\n", failed.load());
    return failed == 0 ? 0 : 1;
}

// A whole client whose Line logs in by name and secret and has no login-alone mode.
template <typename Line>
int main_of(int argc, char** argv, const char* client) {
    Plan plan;
    if (!parse(argc, argv, client, false, plan)) return 2;
    return run(
        plan,
        [&](int caller) {
            auto line = std::make_unique<Line>(plan.port);
            if (line->ok()) line->log_in(name_of(caller), plan.secret);
            return line;
        },
        [](int) { return false; });
}

}  // namespace load
