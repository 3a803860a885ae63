#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string first_line_of(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every process now running: its parent, and a line saying what it is doing (its name, state,
// where in the kernel it waits and the number of the system call it is in).
std::map<pid_t, std::pair<pid_t, std::string>> processes_now() {
    std::map<pid_t, std::pair<pid_t, std::string>> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = first_line_of(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = '?';
        pid_t parent = 0;
        rest >> state >> parent;
        const std::string call = first_line_of(entry.path() / "syscall");
        const std::string what = stat.substr(0, close + 1) + " " + state + " wchan " +
                                 first_line_of(entry.path() / "wchan") + " syscall " + call.substr(0, call.find(' '));
        all[static_cast<pid_t>(std::stoi(name))] = {parent, what};
    }
    return all;
}

// The processes that hold `fd`'s pipe open (by its inode), and `pid` and all it started, so a
// test that runs out of patience says what was still running rather than only that it waited.
std::string what_is_running(pid_t pid, int fd) {
    const auto all = processes_now();
    std::string told;
    std::vector<pid_t> family{pid};
    for (size_t i = 0; i < family.size(); ++i) {
        for (const auto& [child, about] : all) {
            if (about.first == family[i]) family.push_back(child);
        }
    }
    for (const pid_t p : family) {
        const auto it = all.find(p);
        if (it != all.end()) told += "  " + it->second.second + "\n";
    }
    std::error_code error;
    const std::string pipe = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    if (pipe.empty()) return told;
    for (const auto& [holder, about] : all) {
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(holder) + "/fd", none)) {
            std::error_code unread;
            if (holder != getpid() && std::filesystem::read_symlink(entry.path(), unread).string() == pipe) {
                told += "  holds its output: " + about.second + "\n";
                break;
            }
        }
    }
    return told;
}

}  // namespace

pid_t spawn_process(const std::string& program, const std::vector<std::string>& args, const SpawnPlan& plan) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (plan.own_terminal) {
        setsid();
        ioctl(plan.in, TIOCSCTTY, 0);
    }
    const int in = plan.in >= 0 ? plan.in : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (plan.out >= 0) dup2(plan.out, 1);
    if (plan.err >= 0) dup2(plan.err, 2);
    for (const int fd : plan.close) close(fd);
    for (const int fd : {in, plan.out, plan.err}) {
        if (fd > 2) close(fd);
    }
    std::vector<std::string> settings = plan.environment;
    for (std::string& setting : settings) putenv(setting.data());
    signal(SIGPIPE, SIG_DFL);
    if (!plan.working_dir.empty() && chdir(plan.working_dir.c_str()) != 0) _exit(127);
    if (plan.descriptor_limit > 0) {
        const rlimit limit{static_cast<rlim_t>(plan.descriptor_limit), static_cast<rlim_t>(plan.descriptor_limit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    std::vector<std::string> words = args;
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(name.c_str(), argv.data());
    _exit(127);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, int runaway_seconds, const std::string& working_dir) {
    // A program that ends before it reads all of its input must not take the test down with
    // SIGPIPE; the child gets the default back, so the program under test runs as a user's would.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    SpawnPlan plan;
    plan.in = in_pipe[0];
    plan.out = out_pipe[1];
    plan.err = err_pipe[1];
    plan.close = {in_pipe[1], out_pipe[0], err_pipe[0]};
    plan.working_dir = working_dir;
    const pid_t pid = spawn_process(program, args, plan);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The programs under test read little; a pipe's buffer takes all of it at once.
    if (!input.empty()) {
        const ssize_t written = write(in_pipe[1], input.data(), input.size());
        (void)written;
    }
    close(in_pipe[1]);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(runaway_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    bool ended = false;
    int status = 0;
    // Once the program has ended, what still holds its output has this long to let go.
    auto let_go_by = deadline;
    while (open_count > 0) {
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            let_go_by = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              let_go_by - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            // Told at once on the test's own error output too: a test killed by its time limit
            // while it still runs other programs would lose what this says.
            const std::string told = ended ? "\n[" + program + " ended, but its output was still held open]\n"
                                           : "\n[" + program + " ran away and was killed]\n";
            const std::string running = what_is_running(pid, fds[0].fd >= 0 ? fds[0].fd : fds[1].fd);
            std::cerr << told << running << std::flush;
            result.err += told + running;
            if (!ended) kill(pid, SIGKILL);
            break;
        }
        // Short waits while the program runs, so its end is seen without a signal handler.
        if (poll(fds, 2, static_cast<int>(ended ? left : std::min<long long>(left, 100))) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    if (!ended) waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace testsupport
