#include "session_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace session {

namespace {

// A session that has not ended after this long is stuck: the test fails rather than hangs.
constexpr int kRunawaySeconds = 120;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

Session::Session() {
    char pattern[] = "/tmp/paywick-session-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
}

Session::~Session() {
    std::error_code ignored;
    if (std::getenv("PAYWICK_KEEP_SESSIONS") == nullptr) std::filesystem::remove_all(dir_, ignored);
}

void Session::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Session::read_file(const std::string& name) const { return slurp(path(name)); }

bool Session::exists(const std::string& name) const {
    return std::filesystem::exists(path(name));
}

Result Session::run(const std::vector<std::string>& script, const std::vector<std::string>& options,
                    const std::string& door, const std::vector<std::string>& door_args) {
    std::string lines;
    for (const std::string& line : script) lines += line + "\n";
    write_file("caller.script", lines);
    std::vector<std::string> args = {"--dir", dir_, "--input", path("caller.script"),
                                     "--transcript", path("transcript.out")};
    args.insert(args.end(), options.begin(), options.end());
    if (!door.empty() || !door_args.empty()) {
        args.push_back("--");
        args.push_back(door.empty() ? std::string(PAYWICK_PATH) : door);
        args.insert(args.end(), door_args.begin(), door_args.end());
    }
    std::filesystem::remove(path("transcript.out"));
    Result result = run_raw(args);
    result.transcript = read_file("transcript.out");
    return result;
}

Result Session::run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        std::vector<char*> argv;
        std::string program = MARRICK_SIM_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!stdin_bytes.empty()) {
        const ssize_t written = write(in_pipe[1], stdin_bytes.data(), stdin_bytes.size());
        (void)written;
    }
    close(in_pipe[1]);

    Result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunawaySeconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.err += "\n[session harness: marrick-sim ran away and was killed]\n";
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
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

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

std::string probe_door(const std::string& name) { return std::string(PROBE_DOOR_DIR) + "/" + name; }

std::string decode_golden(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') continue;
        if (c != '\\' || i + 1 >= text.size()) {
            bytes += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
            case 'e': bytes += '\x1b'; break;
            case 'r': bytes += '\r'; break;
            case 'n': bytes += '\n'; break;
            case '\\': bytes += '\\'; break;
            case 'x':
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default: bytes += '\\'; bytes += e; break;
        }
    }
    return bytes;
}

std::string encode_readable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        switch (c) {
            case '\x1b': text += "\\e"; break;
            case '\r': text += "\\r\n"; break;
            case '\n': text += "\\n\n"; break;
            case '\\': text += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                    text += hex;
                } else {
                    text += c;
                }
        }
    }
    return text;
}

std::string golden(const std::string& name) {
    return decode_golden(slurp(std::string(GOLDEN_DIR) + "/" + name));
}

}  // namespace session
