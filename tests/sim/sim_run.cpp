#include "sim_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/host_contract.h"

namespace simtest {

namespace {

// A run that has not ended by then is stuck: the test fails instead of hanging.
constexpr int kRunawaySeconds = 60;

}  // namespace

Scratch::Scratch() {
    char pattern[] = "/tmp/marrick-sim-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void Scratch::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
}

std::string Scratch::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Scratch::exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

std::string link_door() { return std::string(LINK_DOOR_DIR) + "/link_door"; }

SimResult Scratch::run_door(const std::vector<std::string>& script, const std::vector<std::string>& options,
                      const std::vector<std::string>& steps) const {
    std::string lines;
    for (const std::string& line : script) lines += line + "\n";
    write("caller.script", lines);
    std::vector<std::string> args = {"--dir", dir_, "--input", path("caller.script"), "--transcript",
                                     path("transcript.out")};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(link_door());
    args.insert(args.end(), steps.begin(), steps.end());
    SimResult result = run(args);
    result.transcript = read("transcript.out");
    return result;
}

SimResult Scratch::run(const std::vector<std::string>& args, const std::string& input) const {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        std::vector<std::string> words = args;
        std::string program = MARRICK_SIM_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!input.empty()) {
        const ssize_t written = ::write(in_pipe[1], input.data(), input.size());
        (void)written;
    }
    close(in_pipe[1]);
    SimResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunawaySeconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.err += "\n[marrick-sim ran away and was killed]\n";
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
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

std::string user_record(const std::string& name, int credits) {
    std::string record(contract::user_record::kSize, '\0');
    std::memcpy(record.data() + contract::user_record::kUserName, name.data(), name.size());
    contract::store_u32(reinterpret_cast<uint8_t*>(record.data()) + contract::user_record::kCredits,
                        static_cast<uint32_t>(credits));
    contract::store_u16(reinterpret_cast<uint8_t*>(record.data()) + contract::user_record::kScreenLines, 25);
    return record;
}

}  // namespace simtest
