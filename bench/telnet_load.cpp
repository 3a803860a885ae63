// A load client for marrick-sim's telnet host: N callers at once over real sockets, each logging
// in as "Load NN" at the host's own login dialogue (load_calls.h says what the calls are).
//
//   telnet_load PORT CALLERS sessions|redeem COUNT PASSWORD [BASE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "load_calls.h"

namespace {

class Line {
public:
    explicit Line(int port) {
        ok_ = load::connect_loopback(port, fd_);
    }
    ~Line() { close(fd_); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    bool ok() const { return ok_; }
    void send_line(const std::string& text) { send_text(text + "\r\n"); }
    bool wait_for(const std::string& text) {
        const load::Clock::time_point deadline = load::Clock::now() + load::kPatience;
        for (;;) {
            if (load::take_through(seen_, text)) return true;
            pollfd p{fd_, POLLIN, 0};
            // The deadline is fixed on entry, so a steady trickle of output cannot stretch the
            // wait: each poll gets only what remains.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - load::Clock::now()).count();
            // A timeout, a poll error or the peer's close clears ok_ for good.
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return ok_ = false;
            char buffer[8192];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return ok_ = false;
            seen_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Discards output until the peer closes or recv fails. The 60 seconds restart with each
    // arrival, unlike wait_for's fixed deadline.
    bool wait_closed() {
        char buffer[8192];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return false;
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }
    bool log_in(const std::string& name, const std::string& password) {
        // The comma operator sends, then yields the wait's result; && stops at the first missing
        // prompt, so the password never precedes its own prompt.
        return wait_for("User name: ") && (send_line(name), wait_for("Password: ")) &&
               (send_line(password), wait_for("Enter Option: "));
    }

private:
    void send_text(const std::string& text) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the whole process; a partial send counts as failure too.
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) ok_ = false;
    }

    int fd_ = -1;
    bool ok_ = false;
    std::string seen_;
};

}  // namespace

int main(int argc, char** argv) { return load::main_of<Line>(argc, argv, "telnet_load"); }
