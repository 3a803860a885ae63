/*
 * Starts a door as a child process and later turns its wait status into a result. start_door makes
 * a socket pair for the link and a close-on-exec status pipe, then forks; the child goes through
 * exec_door, while the parent reads the pipe to learn whether the exec took place. On success the
 * caller is handed the pid and the host's end of the link, and has to reap the one and close the
 * other.
 */
#include "sim/door_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/link_protocol.h"

namespace sim {

namespace {

void clear_cloexec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

// In the child between fork and exec: only async-signal-safe calls, and any failure goes back
// through the status pipe as an errno.
[[noreturn]] void exec_door(const DoorStart& start, const std::vector<char*>& argv, int door_fd, int status_fd) {
    int failure = 0;
    setpgid(0, 0);  // Ctrl-C at the console reaches marrick-sim, which ends the door itself
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) close(null_fd);
    }
    // Both descriptors must stay open across the exec, because the door finds them by the numbers
    // put in its environment below.
    clear_cloexec(door_fd);
    clear_cloexec(start.shared_fd);
    char number[16];
    std::snprintf(number, sizeof number, "%d", door_fd);
    setenv(wire::kLinkFdVariable, number, 1);
    std::snprintf(number, sizeof number, "%d", start.shared_fd);
    setenv(wire::kSharedFdVariable, number, 1);
    if (chdir(start.dir.c_str()) != 0) {
        failure = errno;
    } else {
        execvp(argv[0], argv.data());
        failure = errno;
    }
    ssize_t ignored = write(status_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

}  // namespace

std::string default_door_path() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "paywick";
    // readlink writes no terminating zero, so the length it returned bounds the string.
    std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "paywick" : path.substr(0, slash + 1) + "paywick";
}

std::string door_program_path(const std::string& program) {
    // A relative path with a slash is made absolute because exec_door changes directory before the
    // exec; a bare name is left for execvp to look up in PATH.
    if (program.empty() || program.front() == '/' || program.find('/') == std::string::npos) return program;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return program;
    return std::string(cwd) + "/" + program;
}

std::optional<std::string> start_door(const DoorStart& start, StartedDoor& started) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::string("socketpair: ") + std::strerror(errno);
    }
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        close(pair[0]);
        close(pair[1]);
        return std::string("pipe: ") + std::strerror(errno);
    }
    std::vector<std::string> words;
    words.push_back(start.program);
    words.insert(words.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here on.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        const std::string error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {pair[0], pair[1], status_pipe[0], status_pipe[1]}) close(fd);
        return error;
    }
    if (pid == 0) {
        close(pair[0]);
        close(status_pipe[0]);
        exec_door(start, argv, pair[1], status_pipe[1]);
    }
    close(pair[1]);
    // While the parent held this write end, the read below would never see end of file after a
    // successful exec.
    close(status_pipe[1]);
    int failure = 0;
    ssize_t got;
    do {
        got = read(status_pipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(status_pipe[0]);
    // A whole errno means chdir or execvp failed, and the child is reaped here; a successful exec
    // closes the pipe, so read returns 0.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
        close(pair[0]);
        return "cannot start the door " + start.program + ": " + std::strerror(failure);
    }
    started.pid = pid;
    started.link_fd = pair[0];
    return std::nullopt;
}

DoorEnd door_end_from_status(int status) {
    DoorEnd end;
    if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        // Follows the shell's convention: a door killed by signal 9 gets code 137.
        end.code = 128 + end.signal;
    } else if (WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
    }
    return end;
}

}  // namespace sim
