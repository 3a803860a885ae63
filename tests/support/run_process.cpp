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
#include <stdexcept>

namespace testsupport {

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
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.err += "\n[" + program + " ran away and was killed]\n";
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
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
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace testsupport
