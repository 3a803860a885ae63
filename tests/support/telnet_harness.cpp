/*
 * Starts a host process and plays telnet callers against it, so a test can script both sides of a
 * call. A Host is ready once its constructor has read the ports from the child's standard output;
 * a Caller then connects to one of them. Bytes from the socket go through pump into raw_ and
 * through parse, which answers option requests and leaves plain text in text_. The waiting methods
 * search that text from seen_ onward and pump for more until a deadline. Callers have no thread,
 * so requests are answered only while a test is waiting.
 */
#include "telnet_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tests/session/fixtures.h"
#include "run_process.h"
#include "sim_session.h"

namespace telnettest {

namespace {

// Held as char, like the received bytes, so comparisons also match where char is signed and 0xff
// is -1.
constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa', SE = '\xf0';
constexpr char TTYPE = 24, NAWS = 31;

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as wait for ever; a deadline just passed
// must give one last look instead.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// One read of at most 4096 bytes, which blocks when nothing is there, so poll comes first unless
// the writer is gone. End of file and an error both come back empty, which callers take as the
// end.
std::string read_available(int fd) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

Host::Host(const testsupport::ScratchDir& dir, const std::vector<std::string>& options,
           const std::vector<std::string>& door, const std::string& program, long descriptor_limit) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of the programs started, which is why plan.close
    // can stay empty.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {program.empty() ? testsupport::marrick_sim_path() : program, "--listen",
                                     "127.0.0.1:0", "--dir", dir.dir()};
    // Every test caller calls from 127.0.0.1: a test that means the limit on calls from one
    // address names it; the others may bring as many callers as they have nodes.
    if (std::find(options.begin(), options.end(), "--per-address") == options.end()) {
        args.insert(args.end(), {"--per-address", "0"});
    }
    args.insert(args.end(), options.begin(), options.end());
    if (!door.empty()) {
        args.push_back("--");
        args.insert(args.end(), door.begin(), door.end());
    }
    testsupport::SpawnPlan plan;
    plan.out = out_pipe[1];
    plan.err = err_pipe[1];
    plan.descriptor_limit = descriptor_limit;
    pid_ = testsupport::spawn_process(args[0], std::vector<std::string>(args.begin() + 1, args.end()), plan);
    // The test's own copies of the write ends must go, or the pipes would never reach end of file
    // and the last reads in stop() would block.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // "marrick-sim: Marrick BBS listening on 127.0.0.1:PORT with N nodes", then with --ssh
    // "marrick-sim: Marrick BBS taking SSH callers on 127.0.0.1:PORT ..."
    const bool ssh = std::find(options.begin(), options.end(), "--ssh") != options.end();
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    std::string first;
    const Clock::time_point deadline = Clock::now() + 20s;
    const bool web = std::find(options.begin(), options.end(), "--web") != options.end();
    // With --ssh or --web, the front's line follows the listener's.
    // The web front's line whole, its port not cut short by a read.
    const auto web_told = [](const std::string& text) {
        const size_t at = text.find("://127.0.0.1:");
        return at != std::string::npos && text.find('\n', at) != std::string::npos;
    };
    // "... sysop's console on http://127.0.0.1:PORT/console/", the last line the host writes.
    const bool console = std::find(options.begin(), options.end(), "--console") != options.end();
    const auto console_told = [](const std::string& text) { return text.find("/console/\n") != std::string::npos; };
    // One read may bring part of a line or several lines, so the text is gathered until every
    // front asked for has told its port. The 20 seconds cover the whole start, not each read; a
    // timeout or an early end leaves the loop with what came.
    while (lines(first) < (ssh ? 2 : 1) || (web && !web_told(first)) || (console && !console_told(first))) {
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(deadline)) <= 0) break;
        const std::string got = read_available(out_fd_);
        if (got.empty()) break;
        first += got;
    }
    const size_t colon = first.find("127.0.0.1:");
    if (colon == std::string::npos) {
        // Stopping first collects the host's standard error into err_, so the failure below can
        // show why it did not start. The ports stay 0.
        stop();
        ADD_FAILURE() << "the host did not start: " << first << err_;
        return;
    }
    port_ = std::stoi(first.substr(colon + 10));
    const size_t ssh_at = first.find("SSH callers on 127.0.0.1:");
    if (ssh_at != std::string::npos) ssh_port_ = std::stoi(first.substr(ssh_at + 25));
    // "... web terminal on http://127.0.0.1:PORT" (https:// with a certificate)
    if (const size_t at = first.find("web terminal on "); at != std::string::npos) {
        // Searched from the front's own words onward, so that the web terminal's port and the
        // console's are not taken for each other.
        const size_t port_at = first.find("://127.0.0.1:", at);
        if (port_at != std::string::npos) web_port_ = std::stoi(first.substr(port_at + 13));
    }
    if (const size_t at = first.find("sysop's console on "); at != std::string::npos) {
        const size_t port_at = first.find("://127.0.0.1:", at);
        if (port_at != std::string::npos) console_port_ = std::stoi(first.substr(port_at + 13));
    }
}

Host::~Host() { stop(); }

// A second call, such as the destructor's after a test's own, finds pid_ at -1 and returns the
// stored status without signalling again.
int Host::stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    // What the host says on its way out is kept; it ends within its grace for the doors.
    const Clock::time_point deadline = Clock::now() + 30s;
    int status = 0;
    for (;;) {
        // Standard error is read while waiting, since a host blocked on a full pipe could not
        // exit. The 50 ms limit lets waitpid be asked again when the host is silent.
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const std::string got = read_available(err_fd_);
            err_ += got;
        }
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            err_ += "\n[the host did not stop and was killed]\n";
            break;
        }
    }
    // Takes what was written between the last read and the exit. It runs to end of file, which
    // comes when the last holder of the write end has gone.
    for (std::string got = read_available(err_fd_); !got.empty(); got = read_available(err_fd_)) err_ += got;
    close(out_fd_);
    close(err_fd_);
    pid_ = -1;
    // An exit with 3 gives 3; a host killed by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

Caller::Caller(int port, Answers answers, std::string terminal, int rows, const std::string& from)
    : answers_(answers), terminal_(std::move(terminal)), rows_(rows) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The source port stays 0, so the kernel picks a free one and many callers can share an
    // address.
    if (!from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) ADD_FAILURE() << "bind to " << from;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "connect to port " << port << " failed";
        // Marked closed so that later waits return at once instead of using up their patience.
        closed_ = true;
    }
}

Caller::~Caller() {
    if (fd_ >= 0) close(fd_);
}

// Sends the bytes as they are, without doubling 0xff, so a test can send telnet commands through
// it too. MSG_NOSIGNAL makes a connection the host has closed an error here rather than a SIGPIPE
// that ends the test program; the rest of the bytes is then dropped without a failure.
void Caller::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void Caller::answer(char verb, char option) {
    if (answers_ == Answers::None) return;
    const bool agree = answers_ == Answers::AgreeAll;
    char reply;
    if (verb == WILL) reply = agree ? DO : DONT;
    else if (verb == DO) reply = agree ? WILL : WONT;
    else return;  // a refusal or its acknowledgement needs no answer
    send(std::string{IAC, reply, option});
    // Telnet has the client send its window size unasked once it has agreed: 80 columns and 25
    // rows go out as 0, 80, 0, 25. The braces build the string from single characters, so the
    // zeros stay in it. rows_ must be below 255, as only its low byte is sent and 255 would read
    // as IAC.
    if (agree && verb == DO && option == NAWS) {
        send(std::string{IAC, SB, NAWS, 0, 80, 0, static_cast<char>(rows_), IAC, SE});
    }
}

// Works a byte at a time with its state in members, so a command split between two reads is still
// taken whole. Outside a subnegotiation, IAC IAC is one 0xff of text, and a command without an
// option byte is dropped.
void Caller::parse(const std::string& bytes) {
    for (const char c : bytes) {
        switch (state_) {
            case State::Data:
                if (c == IAC) state_ = State::Iac;
                else text_ += c;
                break;
            case State::Iac:
                if (c == IAC) {
                    text_ += c;
                    state_ = State::Data;
                } else if (c == WILL || c == WONT || c == DO || c == DONT) {
                    verb_ = c;
                    state_ = State::Verb;
                } else if (c == SB) {
                    sb_.clear();
                    state_ = State::Sb;
                } else {
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                answer(verb_, c);
                state_ = State::Data;
                break;
            case State::Sb:
                if (c == IAC) state_ = State::SbIac;
                else sb_ += c;
                break;
            case State::SbIac:
                if (c == SE) {
                    // The body 24, 1 is the host asking for the terminal type; the answer carries
                    // 0 and the name, such as "ANSI".
                    if (sb_.size() == 2 && sb_[0] == TTYPE && sb_[1] == 1 && answers_ == Answers::AgreeAll) {
                        send(std::string{IAC, SB, TTYPE, 0} + terminal_ + std::string{IAC, SE});
                    }
                    state_ = State::Data;
                } else {
                    // A doubled IAC inside a subnegotiation stands for one data byte, so one is
                    // kept and the body goes on.
                    sb_ += c;
                    state_ = State::Sb;
                }
                break;
        }
    }
}

// Does at most one poll and one read. False means either that nothing came in time or that the
// connection ended; closed_ tells which. A reset counts as an end.
bool Caller::pump(std::chrono::milliseconds patience) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    const std::string got(buffer, static_cast<size_t>(n));
    raw_ += got;
    parse(got);
    return true;
}

std::string Caller::wait_for(const std::string& text, std::chrono::milliseconds patience) {
    const std::string came = read_until(text, patience);
    // Empty stands for "never came", so `text` must not be empty itself. The failure does not stop
    // the test, and the caller goes on with the empty string.
    if (came.empty()) {
        ADD_FAILURE() << "never came: \"" << text << "\"; the caller saw: "
                      << testing::PrintToString(text_.substr(seen_)) << (closed_ ? " (closed)" : "");
    }
    return came;
}

std::string Caller::read_until(const std::string& text, std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        // Searched before the end or the deadline is looked at, so text that came with the last
        // bytes before a close is still found. With "Hi\r\nUser name: " and seen_ at 0, "User
        // name: " is found at 4, all 15 characters are returned and seen_ becomes 15. A miss
        // leaves seen_ alone, so a later wait can look through the same text.
        const size_t at = text_.find(text, seen_);
        if (at != std::string::npos) {
            const std::string came = text_.substr(seen_, at + text.size() - seen_);
            seen_ = at + text.size();
            return came;
        }
        if (closed_ || Clock::now() >= deadline) return std::string();
        pump(std::chrono::milliseconds(remaining_ms(deadline)));
    }
}

bool Caller::wait_closed(std::chrono::milliseconds patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (!closed_ && Clock::now() < deadline) pump(std::chrono::milliseconds(remaining_ms(deadline)));
    return closed_;
}

void Caller::drop() {
    // Lingering for zero seconds makes close discard unsent data and reset the connection instead
    // of ending it in order.
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd_);
    // Keeps the destructor from closing a descriptor number that may by then belong to something
    // else.
    fd_ = -1;
    closed_ = true;
}

void Caller::log_in(const std::string& name, const std::string& password) {
    wait_for("User name: ");
    send(name + "\r\n");
    wait_for("Password: ");
    send(password + "\r\n");
}

bool web_page_missing() {
    return !std::filesystem::exists(std::filesystem::path(testsupport::marrick_sim_path()).parent_path() / "web" / "xterm.js");
}

std::vector<int> times_of(const std::string& log, const std::string& what) {
    std::vector<int> times;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
        const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        // The line's first 11 characters are the date and a space. "01:02:03" gives 3600 + 120 + 3
        // = 3723, with atoi stopping at each colon. The date is not read, so times from after
        // midnight sort before those of the evening.
        const std::string clock = log.substr(line + 11, 8);  // "2026-12-22 HH:MM:SS"
        times.push_back(std::atoi(clock.c_str()) * 3600 + std::atoi(clock.c_str() + 3) * 60 +
                        std::atoi(clock.c_str() + 6));
    }
    std::sort(times.begin(), times.end());
    return times;
}

void set_up_node(const testsupport::ScratchDir& dir) {
    dir.write("tollex.cfg", session::one_entry_config());
    dir.write("tollex.dat", "2\r\nABC-12-345\r\nXYZ-98-765\r\n");
}

std::string caller_name(int index) {
    char name[32];  // "Caller " and any int
    std::snprintf(name, sizeof name, "Caller %02d", index + 1);
    return name;
}

void add_callers(const testsupport::ScratchDir& dir, int count, const std::string& password) {
    add_account(dir, caller_name(0), password);
    const std::string first = dir.read("passwords.dat");
    // Everything after the last colon, line end included: "Caller 01:H\n" gives "H\n", so each
    // line added below ends itself. The first account must therefore stand last in the file.
    const std::string hash = first.substr(first.rfind(':') + 1);
    std::string lines = first;
    for (int i = 1; i < count; ++i) lines += caller_name(i) + ":" + hash;
    dir.write("passwords.dat", lines);
}

void add_account(const testsupport::ScratchDir& dir, const std::string& name, const std::string& password) {
    const testsupport::ProcessResult r = testsupport::run_process(
        testsupport::marrick_sim_path(), {"user", "add", name, "--dir", dir.dir()}, password + "\n", 30);
    // ASSERT_EQ leaves only this function, so a caller such as add_callers goes on after a
    // failure.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Looked at before the deadline, so `done` is asked at least once even with no patience. It
    // may be called many times and should change nothing.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(20000);
    }
    return true;
}

}  // namespace telnettest
