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

// Everything the child needs, made before fork: between fork and exec the child may call only
// async-signal-safe functions, and formatting, allocating or searching PATH are not among them.
struct ExecPlan {
    std::string path;  // the program to execve
    std::vector<std::string> words;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool limit_file_size = false;
    struct rlimit file_size {};
};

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

void make_plan(const DoorStart& start, int door_fd, int exchange_fd, ExecPlan& plan) {
    plan.path = resolve_program(start.program);
    plan.words.push_back(start.program);
    plan.words.insert(plan.words.end(), start.args.begin(), start.args.end());
    const std::string link_prefix = std::string(wire::kLinkFdVariable) + "=";
    const std::string shared_prefix = std::string(wire::kSharedFdVariable) + "=";
    const std::string exchange_prefix = std::string(wire::kExchangeFdVariable) + "=";
    const std::string wake_prefix = std::string(wire::kWakeFdVariable) + "=";
    const auto given = [&start](const std::string& entry) {
        for (const auto& [name, value] : start.environment) {
            if (entry.rfind(name + "=", 0) == 0) return true;
        }
        return false;
    };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind(link_prefix, 0) == 0 || entry.rfind(shared_prefix, 0) == 0 ||
            entry.rfind(exchange_prefix, 0) == 0 || entry.rfind(wake_prefix, 0) == 0 || given(entry)) {
            continue;
        }
        plan.environment.push_back(entry);
    }
    plan.environment.push_back(link_prefix + std::to_string(door_fd));
    plan.environment.push_back(shared_prefix + std::to_string(start.shared_fd));
    if (exchange_fd >= 0) {
        plan.environment.push_back(exchange_prefix + std::to_string(exchange_fd));
        plan.environment.push_back(wake_prefix + std::to_string(start.wake_fd));
    }
    for (const auto& [name, value] : start.environment) plan.environment.push_back(name + "=" + value);
    for (std::string& word : plan.words) plan.argv.push_back(word.data());
    plan.argv.push_back(nullptr);
    for (std::string& entry : plan.environment) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    if (start.file_size_limit >= 0) {
        plan.limit_file_size = true;
        plan.file_size.rlim_cur = static_cast<rlim_t>(start.file_size_limit);
        // The hard limit stays as it was: only the door's soft limit is lowered, which needs
        // no privilege and is raised beyond the hard one by nobody.
        struct rlimit now {};
        getrlimit(RLIMIT_FSIZE, &now);
        plan.file_size.rlim_max = now.rlim_max;
        if (plan.file_size.rlim_cur > now.rlim_max) plan.file_size.rlim_cur = now.rlim_max;
    }
}

// In the child between vfork and exec: only async-signal-safe calls, and any failure goes back
// through the status pipe as an errno. The child shares marrick-sim's memory until it execs, so
// it writes none that marrick-sim reads: only its stack below the caller's frame, errno (which
// marrick-sim sets afresh before it reads it), and what is the child's own (its descriptors,
// directory, limits, signal settings).
[[noreturn]] void exec_door(const DoorStart& start, const ExecPlan& plan, int door_fd, int exchange_fd,
                            int status_fd) {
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
    if (plan.limit_file_size) {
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
    if (start.stdout_fd >= 0) dup2(start.stdout_fd, STDOUT_FILENO);
    clear_cloexec(door_fd);
    clear_cloexec(start.shared_fd);
    if (exchange_fd >= 0) {
        clear_cloexec(exchange_fd);
        clear_cloexec(start.wake_fd);
    }
    // A limit that cannot be set must not leave the door running without it.
    if (failure == 0 && chdir(start.dir.c_str()) != 0) failure = errno;
    if (failure == 0) {
        execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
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
__attribute__((noinline)) pid_t spawn_door(const DoorStart& start, const ExecPlan& plan, int door_fd,
                                           int link_fd, int exchange_fd, int status_read_fd,
                                           int status_write_fd) {
    const pid_t pid = vfork();
    if (pid == 0) {
        close(link_fd);
        close(status_read_fd);
        exec_door(start, plan, door_fd, exchange_fd, status_write_fd);
    }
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

std::optional<std::string> start_door(const DoorStart& start, StartedDoor& started) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::string("socketpair: ") + std::strerror(errno);
    }
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        close(pair[0]);
        close(pair[1]);
        return std::string("pipe2: ") + std::strerror(errno);
    }
    // The exchange slot: a memory file of the door's own, shared with no other door.
    int exchange_fd = -1;
    if (start.wake_fd >= 0) {
        exchange_fd = memfd_create("marrick-exchange", MFD_CLOEXEC);
        if (exchange_fd >= 0 && ftruncate(exchange_fd, static_cast<off_t>(sizeof(wire::ExchangeSlot))) != 0) {
            close(exchange_fd);
            exchange_fd = -1;  // the socket carries everything, as for a door without a slot
        }
    }
    const auto close_all = [&] {
        for (int fd : {pair[0], pair[1], status_pipe[0], status_pipe[1]}) close(fd);
        if (exchange_fd >= 0) close(exchange_fd);
    };
    ExecPlan plan;
    make_plan(start, pair[1], exchange_fd, plan);
    if (plan.path.empty()) {
        close_all();
        return "cannot start the door " + start.program + ": " + std::strerror(ENOENT);
    }

    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t pid = spawn_door(start, plan, pair[1], pair[0], exchange_fd, status_pipe[0], status_pipe[1]);
    const int spawn_errno = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        const std::string error = std::string("vfork: ") + std::strerror(spawn_errno);
        close_all();
        return error;
    }
    close(pair[1]);
    close(status_pipe[1]);
    int failure = 0;
    ssize_t got;
    do {
        got = read(status_pipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
        close(pair[0]);
        if (exchange_fd >= 0) close(exchange_fd);
        return "cannot start the door " + start.program + ": " + std::strerror(failure);
    }
    started.pid = pid;
    started.link_fd = pair[0];
    started.exchange_fd = exchange_fd;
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
