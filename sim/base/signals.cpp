/*
 * The handler puts a signal's number as one byte into a pipe, and drain() later reads the bytes
 * back in ordinary code and folds them into flags. A handler gets no object pointer, so the pipe
 * is state of the whole process. Two watches alive at once would overwrite each other's
 * descriptors.
 */
#include "sim/base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

int pipe_fds[2] = {-1, -1};
// SIGQUIT (Ctrl-\ at the console) is a stop request too: left to its default it would end
// marrick-sim with the terminal still in the console caller's mode.
constexpr int kWatched[] = {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_signal(int signal_number) {
    if (pipe_fds[1] < 0) return;
    // The write may change errno under the code that the signal interrupted.
    const int saved = errno;
    const char byte = static_cast<char>(signal_number);
    ssize_t ignored = write(pipe_fds[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch() {
    // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends
    // drain()'s loop.
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        failure_ = std::string("the signal pipe: pipe2: ") + std::strerror(errno);
        pipe_fds[0] = pipe_fds[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    for (const int s : kWatched) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

SignalWatch::~SignalWatch() {
    if (failure_) return;
    // Handlers go before the pipe, so that none writes to a closed descriptor.
    for (const int s : kWatched) signal(s, SIG_DFL);
    for (int& fd : pipe_fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int SignalWatch::fd() const { return pipe_fds[0]; }

SignalWatch::Seen SignalWatch::drain() {
    Seen seen;
    char bytes[64];
    if (pipe_fds[0] < 0) return seen;
    for (;;) {
        const ssize_t got = read(pipe_fds[0], bytes, sizeof bytes);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            // Repeats merge: three SIGCHLD bytes set child once, so the caller has to check every
            // child.
            if (bytes[i] == SIGCHLD) seen.child = true;
            else if (bytes[i] == SIGHUP) seen.hangup = true;
            else seen.stop = true;
        }
    }
    return seen;
}

}  // namespace sim
