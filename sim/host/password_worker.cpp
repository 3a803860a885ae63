#include "sim/host/password_worker.h"

#include <crypt.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "sim/base/helper_process.h"
#include "sim/host/password_hash.h"

namespace sim {

namespace {

constexpr char kVerify = 1;
constexpr char kHash = 2;

// The most of a password that travels: one byte over the longest a password may be, so that the
// hasher still sees a longer one as too long (it matches nothing ever filed, and is not filed).
constexpr size_t kMostPassword = kMaxPasswordLength + 1;
// The most of a stored hash that travels: crypt(3)'s own bound on what it makes.
constexpr size_t kMostStored = CRYPT_OUTPUT_SIZE;
// A request: a kind, a job number, two lengths and their texts.
constexpr size_t kMostRequest = 1 + 8 + 4 + kMostPassword + 4 + kMostStored;
// An answer: a job number, ok, a length and the hash or the reason none was made (a line).
constexpr size_t kMostAnswer = 8 + 1 + 4 + CRYPT_OUTPUT_SIZE + 256;
// Room on the host's side for every login in progress at once (the gate's slots, a few hundred
// at most) without the loop ever blocking on a hasher that has stopped reading.
constexpr int kSendBuffer = 1 << 20;

// ---- The hasher's side -------------------------------------------------------------------------

struct Job {
    uint64_t number = 0;
    char kind = 0;
    std::string password;
    std::string stored;  // verify: the stored hash, or empty for the decoy
};

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
};

std::string answer_for(Job& job, const std::string& decoy) {
    bool ok = false;
    std::string text;
    // A job that fails in a way nobody foresaw (no memory for a string) is answered as failed,
    // so that its caller is told and the hasher goes on.
    try {
        if (job.kind == kVerify) {
            // The decoy and the stored hash cost the same, so an unknown name is refused as
            // slowly as a wrong password; a password too long to have been filed is checked all
            // the same.
            const bool filed = !job.stored.empty() && job.stored[0] == '$';
            ok = password_matches(job.password, filed ? job.stored : decoy) && filed &&
                 job.password.size() <= kMaxPasswordLength;
        } else if (std::optional<std::string> problem = password_problem(job.password)) {
            text = *problem;
        } else if (std::optional<std::string> unhashed = hash_password(job.password, text)) {
            text = *unhashed;
        } else {
            ok = true;
        }
    } catch (const std::exception& failed) {
        ok = false;
        text = std::string("password hashing: ") + failed.what();
    }
    wipe(job.password);
    std::string out;
    put_u64(out, job.number);
    out += static_cast<char>(ok ? 1 : 0);
    put_text(out, std::string_view(text).substr(0, kMostAnswer - 13));
    return out;
}

void hash_jobs(int fd, Queue& queue, const std::string& decoy) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(queue.mutex);
            queue.wake.wait(hold, [&] { return !queue.jobs.empty(); });
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        const std::string answer = answer_for(job, decoy);
        // A datagram goes whole or not at all, so the threads need no lock to share the socket.
        if (!send_message(fd, answer)) _exit(0);  // the host has gone
    }
}

[[noreturn]] void run_hasher(int fd, unsigned threads) {
    fd = settle_helper("password-hasher", fd);
    // Made here, before the first job is read: the host's start waits for no hash.
    const std::string decoy = decoy_hash();
    Queue queue;
    try {
        for (unsigned i = 0; i < threads; ++i) std::thread([fd, &queue, &decoy] { hash_jobs(fd, queue, decoy); }).detach();
    } catch (const std::system_error&) {
        _exit(1);  // the host sees its socket close and refuses logins, saying so
    }
    char buffer[kMostRequest + 1];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0);  // marrick-sim has gone
        MessageReader in{buffer, buffer + got};
        Job job;
        job.kind = in.number<char>();
        job.number = in.number<uint64_t>();
        job.password = in.text(kMostPassword);
        job.stored = in.text(kMostStored);
        explicit_bzero(buffer, static_cast<size_t>(got));
        if (!in.ok || (job.kind != kVerify && job.kind != kHash)) _exit(2);  // not the host speaking
        {
            const std::lock_guard<std::mutex> hold(queue.mutex);
            queue.jobs.push_back(std::move(job));
        }
        queue.wake.notify_one();
    }
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with exit code " + std::to_string(WEXITSTATUS(status));
}

void wipe_bytes(std::string& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

// ---- The host's side -----------------------------------------------------------------------------

std::optional<std::string> PasswordWorker::start(unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    HelperProcess helper;
    if (auto failed = start_helper(helper,
                                   {"password hashing: socket pair: ", "password hashing: the hashing process cannot be made: "},
                                   kSendBuffer, [threads](int fd) { run_hasher(fd, threads); })) {
        return failed;
    }
    fd_ = helper.fd;
    pid_ = helper.pid;
    return std::nullopt;
}

PasswordWorker::~PasswordWorker() {
    for (std::string& message : unsent_) wipe_bytes(message);
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
        // A hash in progress is of no use to anyone now.
        kill(pid_, SIGKILL);
        wait_for_end(pid_);
    }
}

uint64_t PasswordWorker::verify(std::string password, std::string stored_hash) {
    const uint64_t number = submit(kVerify, password, stored_hash);
    wipe(password);
    return number;
}

uint64_t PasswordWorker::hash(std::string password) {
    const uint64_t number = submit(kHash, password, std::string());
    wipe(password);
    return number;
}

uint64_t PasswordWorker::submit(char kind, std::string& password, const std::string& stored_hash) {
    const uint64_t number = next_job_++;
    if (lost()) {
        Result result;
        result.job = number;
        result.lost = true;
        lost_.push_back(std::move(result));
        return number;
    }
    std::string message(1, kind);
    put_u64(message, number);
    put_text(message, std::string_view(password).substr(0, kMostPassword));
    // A stored text longer than any hash crypt(3) makes is none: it is checked as the decoy is,
    // and matches nothing.
    put_text(message, stored_hash.size() <= kMostStored ? std::string_view(stored_hash) : std::string_view("*"));
    out_.push_back(number);
    unsent_.push_back(std::move(message));
    send_waiting();
    return number;
}

void PasswordWorker::send_waiting() {
    while (!unsent_.empty() && !lost()) {
        std::string& message = unsent_.front();
        const ssize_t sent = send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (sent < 0) {
            lose(std::string("cannot be reached: ") + std::strerror(errno));
            return;
        }
        wipe_bytes(message);
        unsent_.pop_front();
    }
}

void PasswordWorker::lose(const std::string& why) {
    if (lost()) return;
    close(fd_);
    fd_ = -1;
    loss_ = "the password hashing process " + why;
    if (pid_ > 0) {
        // Whatever it still is, it answers no more: it is not left running beside the host.
        kill(pid_, SIGKILL);
        wait_for_end(pid_);
        pid_ = -1;
    }
    for (std::string& message : unsent_) wipe_bytes(message);
    unsent_.clear();
    for (const uint64_t job : out_) {
        Result result;
        result.job = job;
        result.lost = true;
        lost_.push_back(std::move(result));
    }
    out_.clear();
}

std::vector<PasswordWorker::Result> PasswordWorker::take_results() {
    std::vector<Result> taken;
    send_waiting();
    while (!lost()) {
        char bytes[kMostAnswer + 1];
        const ssize_t got = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
            // The process's end closed its socket: it has ended, or is ending now.
            if (pid_ > 0) {
                const int status = wait_for_end(pid_);
                pid_ = -1;
                lose(how_it_ended(status));
            } else {
                lose("has ended");
            }
            break;
        }
        MessageReader in{bytes, bytes + got};
        Result result;
        result.job = in.number<uint64_t>();
        result.ok = in.number<uint8_t>() != 0;
        std::string text = in.text(kMostAnswer);
        const auto found = std::find(out_.begin(), out_.end(), result.job);
        if (!in.ok || found == out_.end()) {
            lose("answered out of turn");
            break;
        }
        out_.erase(found);
        (result.ok ? result.hash : result.error) = std::move(text);
        taken.push_back(std::move(result));
    }
    for (Result& result : lost_) taken.push_back(std::move(result));
    lost_.clear();
    return taken;
}

}  // namespace sim
