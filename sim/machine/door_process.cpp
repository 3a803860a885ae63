#include "sim/machine/door_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "wire/link_protocol.h"

namespace sim {

namespace {

void clear_cloexec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

// A bare name is looked up in PATH now, as the shell would; a path is taken as it is. Empty when
// nothing in PATH is an executable file of that name.
std::string resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            // The door runs in its own directory: a relative PATH entry is made absolute first.
            return candidate.front() == '/' ? candidate : door_program_path(candidate);
        }
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

void make_request(const DoorStart& start, ExecRequest& request) {
    request.path = resolve_program(start.program);
    request.dir = start.dir;
    request.words.push_back(start.program);
    request.words.insert(request.words.end(), start.args.begin(), start.args.end());
    const auto given = [&start](const std::string& entry) {
        for (const auto& [name, value] : start.environment) {
            if (entry.rfind(name + "=", 0) == 0) return true;
        }
        return false;
    };
    const auto descriptor_variable = [](const std::string& entry) {
        for (const char* name : {wire::kLinkFdVariable, wire::kSharedFdVariable, wire::kExchangeFdVariable,
                                 wire::kWakeFdVariable}) {
            if (entry.rfind(std::string(name) + "=", 0) == 0) return true;
        }
        return false;
    };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (descriptor_variable(entry) || given(entry)) continue;
        request.environment.push_back(entry);
    }
    for (const auto& [name, value] : start.environment) request.environment.push_back(name + "=" + value);
    if (start.file_size_limit >= 0) {
        request.limit_file_size = true;
        request.file_size_soft = static_cast<uint64_t>(start.file_size_limit);
        // The hard limit stays as it was: only the door's soft limit is lowered, which needs
        // no privilege and is raised beyond the hard one by nobody.
        struct rlimit now {};
        getrlimit(RLIMIT_FSIZE, &now);
        request.file_size_hard = now.rlim_max;
        if (request.file_size_soft > now.rlim_max) request.file_size_soft = now.rlim_max;
    }
}

// What the child reads between vfork and exec, all of it made before.
struct ExecPlan {
    const ExecRequest& request;
    const ExecFds& fds;
    std::vector<char*> argv;
    std::vector<char*> envp;
    struct rlimit file_size {};
};

// In the child between vfork and exec: only async-signal-safe calls, and any failure goes back
// through the status pipe as an errno. The child shares marrick-sim's memory until it execs, so
// it writes none that marrick-sim reads: only its stack below the caller's frame, errno (which
// marrick-sim sets afresh before it reads it), and what is the child's own (its descriptors,
// directory, limits, signal settings).
[[noreturn]] void exec_door(const ExecPlan& plan, int status_fd) {
    const ExecFds& fds = plan.fds;
    int failure = 0;
    setpgid(0, 0);  // Ctrl-C at the console reaches marrick-sim, which ends the door itself
    // Signals were blocked across vfork: one that comes before exec must not run marrick-sim's
    // handlers here (they would tell marrick-sim, not the door, to stop, or change marrick-sim's
    // memory, which the child shares). A caught signal is the default after exec anyway; these
    // are the default even where marrick-sim ignores them (SIGPIPE).
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) {
            signal(s, SIG_DFL);
        }
    }
    for (const int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.request.limit_file_size) {
        // Ignored, SIGXFSZ stays ignored across exec, and a write past the limit fails instead
        // of killing the door.
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &plan.file_size) != 0) failure = errno;
    }
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) close(null_fd);
    }
    if (fds.stdout_fd >= 0) dup2(fds.stdout_fd, STDOUT_FILENO);
    clear_cloexec(fds.door_fd);
    clear_cloexec(fds.shared_fd);
    if (fds.exchange_fd >= 0) {
        clear_cloexec(fds.exchange_fd);
        clear_cloexec(fds.wake_fd);
    }
    // A limit that cannot be set must not leave the door running without it.
    if (failure == 0 && chdir(plan.request.dir.c_str()) != 0) failure = errno;
    if (failure == 0) {
        execve(plan.request.path.c_str(), plan.argv.data(), plan.envp.data());
        failure = errno;
    }
    ssize_t ignored = write(status_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// vfork, not fork: marrick-sim is large and the loop waits for the start, and fork would copy
// its page tables only for exec to drop them (milliseconds a door). The caller is held only
// until the child execs or exits. Alone in its own function, so that nothing of the caller's
// frame is live across vfork for the child to overwrite.
// The descriptors that must not reach the door (the host's end of the link, the status pipe's
// read end) are close-on-exec.
__attribute__((noinline)) pid_t spawn_door(const ExecPlan& plan, int status_write_fd) {
    const pid_t pid = vfork();
    if (pid == 0) exec_door(plan, status_write_fd);
    return pid;
}

}  // namespace

std::string default_door_path() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "paywick";
    std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "paywick" : path.substr(0, slash + 1) + "paywick";
}

std::string door_program_path(const std::string& program) {
    if (program.empty() || program.front() == '/' || program.find('/') == std::string::npos) return program;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return program;
    return std::string(cwd) + "/" + program;
}

std::optional<std::string> prepare_door(const DoorStart& start, PreparedDoor& prepared) {
    prepared.fds.exchange_fd = start.exchange_fd;  // closed with the rest when anything fails
    make_request(start, prepared.request);
    if (prepared.request.path.empty()) {
        close_prepared(prepared);
        return "cannot start the door " + start.program + ": " + std::strerror(ENOENT);
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        close_prepared(prepared);
        return std::string("socketpair: ") + std::strerror(errno);
    }
    prepared.link_fd = pair[0];
    prepared.fds.door_fd = pair[1];
    prepared.fds.shared_fd = start.shared_fd;
    prepared.fds.stdout_fd = start.stdout_fd;
    // The exchange slot goes with the wake-up that tells the host of its messages.
    if (prepared.fds.exchange_fd >= 0 && start.wake_fd >= 0) {
        prepared.fds.wake_fd = start.wake_fd;
    } else if (prepared.fds.exchange_fd >= 0) {
        close(prepared.fds.exchange_fd);
        prepared.fds.exchange_fd = -1;  // the socket carries everything, as for a door without a slot
    }
    return std::nullopt;
}

void close_prepared(PreparedDoor& prepared) {
    for (int* fd : {&prepared.link_fd, &prepared.fds.door_fd, &prepared.fds.exchange_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::vector<std::string> exec_environment(const ExecRequest& request, const ExecFds& fds) {
    std::vector<std::string> environment = request.environment;
    environment.push_back(std::string(wire::kLinkFdVariable) + "=" + std::to_string(fds.door_fd));
    environment.push_back(std::string(wire::kSharedFdVariable) + "=" + std::to_string(fds.shared_fd));
    if (fds.exchange_fd >= 0) {
        environment.push_back(std::string(wire::kExchangeFdVariable) + "=" + std::to_string(fds.exchange_fd));
        environment.push_back(std::string(wire::kWakeFdVariable) + "=" + std::to_string(fds.wake_fd));
    }
    return environment;
}

pid_t spawn_exec(const ExecRequest& request, const std::vector<std::string>& environment, const ExecFds& fds,
                 int& failure) {
    failure = 0;
    std::vector<std::string> words = request.words;
    std::vector<std::string> entries = environment;
    ExecPlan plan{request, fds, {}, {}, {}};
    for (std::string& word : words) plan.argv.push_back(word.data());
    plan.argv.push_back(nullptr);
    for (std::string& entry : entries) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    plan.file_size.rlim_cur = static_cast<rlim_t>(request.file_size_soft);
    plan.file_size.rlim_max = static_cast<rlim_t>(request.file_size_hard);
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return -1;

    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t pid = spawn_door(plan, status_pipe[1]);
    const int spawn_errno = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(status_pipe[1]);
    if (pid < 0) {
        close(status_pipe[0]);
        errno = spawn_errno;
        return -1;
    }
    ssize_t got;
    do {
        got = read(status_pipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    } else {
        failure = 0;
    }
    return pid;
}

std::optional<std::string> start_door(const DoorStart& start, StartedDoor& started) {
    PreparedDoor prepared;
    if (auto error = prepare_door(start, prepared)) return error;
    int failure = 0;
    const pid_t pid = spawn_exec(prepared.request, exec_environment(prepared.request, prepared.fds), prepared.fds,
                                 failure);
    if (pid < 0 || failure != 0) {
        const std::string error = pid < 0 ? std::string("vfork: ") + std::strerror(errno)
                                          : "cannot start the door " + start.program + ": " + std::strerror(failure);
        close_prepared(prepared);
        return error;
    }
    close(prepared.fds.door_fd);
    started.pid = pid;
    started.link_fd = prepared.link_fd;
    started.exchange_fd = prepared.fds.exchange_fd;
    return std::nullopt;
}

DoorEnd door_end_from_status(int status) {
    DoorEnd end;
    if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.code = 128 + end.signal;
    } else if (WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
    }
    return end;
}

}  // namespace sim
