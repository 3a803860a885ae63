#include "sim/terminal/output_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace sim {

namespace {

// A held screen goes out at least this often while the loop is busy: well under what a caller
// notices, and several of a door's lines at a time when many doors print at once.
constexpr std::chrono::microseconds kHoldTime{1000};
// More than a screen (80 x 25 with colours); a door printing a long text sends it in pieces.
constexpr size_t kHoldBytes = 16 * 1024;

}  // namespace

OutputSink::OutputSink(int fd) : fd_(fd), write_fd_(fd) {
    struct stat status {};
    if (fstat(fd_, &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return;  // files never wait
    if (S_ISSOCK(status.st_mode)) {
        // A socket cannot be opened through /proc/self/fd; MSG_DONTWAIT on each send avoids the
        // wait instead, without changing flags shared with other holders.
        socket_ = true;
        return;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    const int reopened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened >= 0) {
        write_fd_ = reopened;
        own_write_fd_ = true;
    } else {
        careful_ = true;
    }
}

OutputSink::~OutputSink() {
    if (own_write_fd_) close(write_fd_);
}

void OutputSink::write(std::string_view bytes) {
    if (broken_ || bytes.empty()) return;
    if (written_ > 0 && written_ == pending_.size()) {
        pending_.clear();
        written_ = 0;
    }
    pending_.append(bytes);
    if (hold_ && !blocked_ && backlog() < kHoldBytes) {
        if (!held_since_) held_since_ = std::chrono::steady_clock::now();
        return;
    }
    write_some();
}

void OutputSink::release() {
    if (held_since_) write_some();
}

bool OutputSink::hold_over(std::chrono::steady_clock::time_point now) const {
    return held_since_ && now - *held_since_ >= kHoldTime;
}

bool OutputSink::write_some() {
    held_since_.reset();
    blocked_ = false;
    while (backlog() > 0 && !broken_) {
        size_t length = backlog();
        if (careful_) {
            pollfd p{write_fd_, POLLOUT, 0};
            if (poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) return false;
            length = std::min<size_t>(length, PIPE_BUF);
        }
        const char* from = pending_.data() + written_;
        const ssize_t n = socket_ ? send(write_fd_, from, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(write_fd_, from, length);
        if (n > 0) {
            written_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blocked_ = true;
            return false;
        }
        broken_ = true;  // the reader is gone: nobody is left to see the screen
        discard();
    }
    if (backlog() == 0) {
        pending_.clear();
        written_ = 0;
    } else if (written_ > (1u << 16) && written_ * 2 > pending_.size()) {
        pending_.erase(0, written_);
        written_ = 0;
    }
    return true;
}

void OutputSink::on_writable() { write_some(); }

void OutputSink::discard() {
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(pending_);
    written_ = 0;
}

bool OutputSink::drain(std::chrono::milliseconds patience) {
    while (wants_write()) {
        // True also comes back when the sink has just broken, hence the test of broken_ at the
        // end.
        if (write_some()) break;
        pollfd p{write_fd_, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(patience.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
    }
    return !broken_ && backlog() == 0;
}

OutputWatch::OutputWatch(EventLoop& loop, OutputSink& sink)
    : loop_(loop),
      sink_(sink),
      descriptor_(loop.add_descriptor(sink.poll_fd(), 0, [&sink](short) { sink.on_writable(); })),
      hook_(loop.before_poll([this, &sink] {
          if (sink.held() && sink.hold_over(std::chrono::steady_clock::now())) sink.release();
          loop_.set_mask(descriptor_, static_cast<short>(sink.waits_for_room() ? POLLOUT : 0));
      })),
      sleep_hook_(loop.before_sleep([this, &sink] {
          sink.release();
          loop_.set_mask(descriptor_, static_cast<short>(sink.waits_for_room() ? POLLOUT : 0));
      })) {}

OutputWatch::~OutputWatch() {
    // Nothing held is left behind when the loop lets the screen go.
    sink_.release();
    loop_.remove_descriptor(descriptor_);
    loop_.remove_hook(hook_);
    loop_.remove_hook(sleep_hook_);
}

}  // namespace sim
