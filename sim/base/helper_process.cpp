/*
 * Starts helper processes and carries the plumbing they share with the host. start_helper makes
 * the socket pair and forks; the child goes into `run`, where settle_helper can shed what the fork
 * copied from the host. send_message works at either end, and wait_for_end collects the exit.
 */
#include "sim/base/helper_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

std::optional<std::string> start_helper(HelperProcess& helper, const HelperFailures& failures,
                                        int host_send_buffer, const std::function<void(int fd)>& run) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return failures.socket_pair + std::strerror(errno);
    }
    if (host_send_buffer > 0) setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &host_send_buffer, sizeof host_send_buffer);
    const pid_t pid = fork();
    if (pid < 0) {
        const std::string error = failures.fork + std::strerror(errno);
        close(pair[0]);
        close(pair[1]);
        return error;
    }
    if (pid == 0) {
        // If the child kept this copy, the host's death would not close the pair, and the child
        // would not see the end of it.
        close(pair[0]);
        run(pair[1]);
        // _exit skips the exit handlers and stdio buffers copied from the host, which exit would
        // run and flush a second time.
        _exit(1);
    }
    close(pair[1]);
    helper.fd = pair[0];
    helper.pid = pid;
    return std::nullopt;
}

int settle_helper(const char* name, int fd) {
    prctl(PR_SET_NAME, name);
    // Its socket closing, not the terminal, ends it.
    setpgid(0, 0);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) {
            signal(s, SIG_DFL);
        }
    }
    for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) signal(s, SIG_IGN);
    if (fd != 3) {
        dup2(fd, 3);
        fd = 3;
    }
    // Comes after the move to 3, or it would close the socket itself.
    close_range(4, ~0U, 0);
    return fd;
}

int wait_for_end(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool send_message(int fd, std::string_view bytes) {
    ssize_t sent;
    do {
        sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace sim
