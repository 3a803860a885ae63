#include "sim/fronts/ssh_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
// libssh marks its message calls (one request at a time, answered in order) as giving way to
// its callbacks; on a worker of its own a connection's requests are clearest read in order.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/host/options.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace sim {

namespace {

// Password attempts one connection gets before it is closed.
constexpr int kMaxPasswordTries = 3;
// How often a bridging worker looks for a stop when neither side has anything.
constexpr int kBridgePollMs = 50;
constexpr size_t kChunk = 4096;
// Connections still at their key exchange or login at once; one past these is closed unserved,
// so that a flood of silent connections costs a bounded number of threads.
constexpr int kMaxLoggingIn = 64;
// Requests a connection may make before it is logged in (methods it asks about, a password
// each time): a client that asks and asks is closed.
constexpr int kMaxLoginRequests = 20;

std::string address_text(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(text) + "]:" + std::to_string(port);
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
    return std::string(text) + ":" + std::to_string(port);
}

// The caller's keys to the host's end; a host that takes nothing for now is waited for, until
// a stop.
bool write_all(int fd, const char* data, size_t size, const std::atomic<bool>& stopping) {
    while (size > 0) {
        const ssize_t put = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (stopping) return false;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kBridgePollMs);
            continue;
        }
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The key already at `path`, or why the host will not sign with it.
std::optional<std::string> read_host_key(const std::string& path, const struct stat& st, ssh_key& key) {
    // A private key others can read is no secret: the host will not sign with it.
    if ((st.st_mode & 077) != 0) return path + " is readable by others; chmod 600 it";
    if (access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        return path + " cannot be read as a private key";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> host_key_unfit(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    ssh_key key = nullptr;
    std::optional<std::string> unfit = read_host_key(path, st, key);
    if (key != nullptr) ssh_key_free(key);
    return unfit;
}

std::optional<std::string> load_or_make_host_key(const std::string& dir, HostKey& out) {
    out.path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + "ssh_host_ed25519_key";
    ssh_key key = nullptr;
    struct stat st {};
    if (stat(out.path.c_str(), &st) == 0) {
        if (auto unfit = read_host_key(out.path, st, key)) return unfit;
    } else {
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return "an Ed25519 host key cannot be made";
        // Made 0600 before a byte of the key is in it, and renamed whole: a crash leaves no
        // half key and no moment when the key is readable.
        const std::string temporary = out.path + ".new";
        unlink(temporary.c_str());
        const int fd = open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) {
            ssh_key_free(key);
            return temporary + ": " + std::strerror(errno);
        }
        close(fd);
        if (ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, temporary.c_str()) != SSH_OK ||
            rename(temporary.c_str(), out.path.c_str()) != 0) {
            unlink(temporary.c_str());
            ssh_key_free(key);
            return out.path + " cannot be written";
        }
    }
    unsigned char* hash = nullptr;
    size_t hash_size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_size) != SSH_OK) {
        ssh_key_free(key);
        return out.path + ": its fingerprint cannot be taken";
    }
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_size);
    out.fingerprint = text != nullptr ? text : "";
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    ssh_key_free(key);
    return std::nullopt;
}

int run_ssh_key(const std::string& dir) {
    HostKey key;
    if (auto error = load_or_make_host_key(dir.empty() ? "." : dir, key)) {
        std::fprintf(stderr, "marrick-sim: %s\n", error->c_str());
        return kExitCannotRun;
    }
    std::printf("%s %s\n", key.fingerprint.c_str(), key.path.c_str());
    return 0;
}

SshFront::~SshFront() { stop(); }

std::optional<std::string> SshFront::open(const ListenAddress& where, const HostKey& key, PasswordCheck check,
                                          int login_seconds) {
    check_ = std::move(check);
    login_seconds_ = login_seconds > 0 ? login_seconds : 0;
    if (pipe2(ready_, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("a pipe: ") + std::strerror(errno);
    ssh_bind b = ssh_bind_new();
    bind_ = b;
    int port = where.port;
    ssh_bind_options_set(b, SSH_BIND_OPTIONS_BINDADDR, where.host.c_str());
    ssh_bind_options_set(b, SSH_BIND_OPTIONS_BINDPORT, &port);
    if (ssh_bind_options_set(b, SSH_BIND_OPTIONS_HOSTKEY, key.path.c_str()) != SSH_OK) {
        return "--ssh: the host key cannot be used: " + std::string(ssh_get_error(b));
    }
    if (ssh_bind_listen(b) != SSH_OK) {
        return "--ssh " + where.host + ":" + std::to_string(where.port) + ": " + ssh_get_error(b);
    }
    bind_fd_ = ssh_bind_get_fd(b);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(bind_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    bound_ = address_text(bound);
    return std::nullopt;
}

void SshFront::start() { acceptor_ = std::thread([this] { accept_loop(); }); }

void SshFront::stop() {
    if (stopping_.exchange(true)) return;
    // A shut socket wakes every blocked accept, handshake and read at once.
    if (bind_fd_ >= 0) shutdown(bind_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : session_fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& [id, t] : workers_) t.join();
    workers_.clear();
    for (SshCall& c : calls_) close(c.fd);
    calls_.clear();
    if (bind_ != nullptr) ssh_bind_free(static_cast<ssh_bind>(bind_));
    bind_ = nullptr;
    for (int& fd : ready_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

std::vector<SshCall> SshFront::take_calls() {
    char drain[64];
    while (read(ready_[0], drain, sizeof drain) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SshCall> calls;
    calls.swap(calls_);
    return calls;
}

void SshFront::accept_loop() {
    while (!stopping_) {
        ssh_session s = ssh_new();
        if (s == nullptr) return;
        if (ssh_bind_accept(static_cast<ssh_bind>(bind_), s) != SSH_OK) {
            ssh_free(s);
            if (stopping_) return;
            // Out of descriptors, most likely: this thread rests rather than spins, and the
            // host's loop is not on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        reap_workers();
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || logging_in_ >= kMaxLoggingIn) {
            ssh_disconnect(s);
            ssh_free(s);
            if (stopping_) return;
            continue;
        }
        if (login_seconds_ > 0) {
            const long seconds = login_seconds_;
            ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
        }
        ++logging_in_;
        session_fds_.insert(ssh_get_fd(s));
        const uint64_t id = ++last_worker_;
        workers_[id] = std::thread([this, s, id] {
            serve(s);
            std::lock_guard<std::mutex> done(mutex_);
            finished_.push_back(id);
        });
    }
}

void SshFront::reap_workers() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint64_t id : finished_) {
            const auto found = workers_.find(id);
            if (found == workers_.end()) continue;
            ended.push_back(std::move(found->second));
            workers_.erase(found);
        }
        finished_.clear();
    }
    for (std::thread& t : ended) t.join();
}

void SshFront::serve(void* raw) {
    ssh_session s = static_cast<ssh_session>(raw);
    const int session_fd = ssh_get_fd(s);
    SshCall call;
    {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        getpeername(session_fd, reinterpret_cast<sockaddr*>(&peer), &size);
        call.peer = address_text(peer);
    }
    ssh_channel channel = nullptr;
    int pair[2] = {-1, -1};
    bool handed = false;
    const auto finish = [&] {
        if (!handed) {
            std::lock_guard<std::mutex> lock(mutex_);
            --logging_in_;
        }
        if (channel != nullptr) {
            ssh_channel_send_eof(channel);
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
        ssh_disconnect(s);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            session_fds_.erase(session_fd);
        }
        ssh_free(s);
        if (pair[1] >= 0) close(pair[1]);
    };
    if (ssh_handle_key_exchange(s) != SSH_OK) return finish();
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD);

    // The login: passwords only, a few tries.
    bool authenticated = false;
    int failures = 0;
    int requests = 0;
    while (!authenticated && failures < kMaxPasswordTries && ++requests <= kMaxLoginRequests && !stopping_) {
        ssh_message m = ssh_message_get(s);
        if (m == nullptr) return finish();
        if (ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_PASSWORD) {
            const char* user = ssh_message_auth_user(m);
            const char* password = ssh_message_auth_password(m);
            if (user != nullptr && password != nullptr && check_(user, password)) {
                call.name = user;
                authenticated = true;
                ssh_message_auth_reply_success(m, 0);
                ssh_message_free(m);
                continue;
            }
            ++failures;
        }
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
        ssh_message_free(m);
    }
    if (!authenticated) return finish();

    // One session channel with a terminal and a shell; everything else is refused.
    bool shell = false;
    bool pty = false;
    while (!shell && ++requests <= 2 * kMaxLoginRequests && !stopping_) {
        ssh_message m = ssh_message_get(s);
        if (m == nullptr) return finish();
        const int type = ssh_message_type(m);
        const int subtype = ssh_message_subtype(m);
        if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && channel == nullptr) {
            channel = ssh_message_channel_request_open_reply_accept(m);
        } else if (type == SSH_REQUEST_CHANNEL && channel != nullptr && subtype == SSH_CHANNEL_REQUEST_PTY) {
            pty = true;
            const int rows = ssh_message_channel_request_pty_height(m);
            call.rows = static_cast<uint16_t>(rows > 0 && rows < 65536 ? rows : 0);
            const char* term = ssh_message_channel_request_pty_term(m);
            call.terminal = term != nullptr ? term : "";
            ssh_message_channel_request_reply_success(m);
        } else if (type == SSH_REQUEST_CHANNEL && channel != nullptr && subtype == SSH_CHANNEL_REQUEST_SHELL && pty) {
            shell = true;
            ssh_message_channel_request_reply_success(m);
        } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_ENV) {
            ssh_message_channel_request_reply_success(m);  // taken and ignored, as telnet's are
        } else {
            ssh_message_reply_default(m);
        }
        ssh_message_free(m);
    }
    if (!shell) return finish();

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return finish();
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    call.fd = pair[0];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            calls_.push_back(call);
            handed = true;
            --logging_in_;
        }
    }
    if (!handed) {
        close(pair[0]);
        return finish();
    }
    const char wake = 1;
    (void)!write(ready_[1], &wake, 1);

    // The bridge: the caller's keys to the host, the host's screen to the caller. A caller that
    // never reads stalls this worker alone; the host's side buffers as for any caller.
    char buffer[kChunk];
    bool keys_ended = false;
    while (!stopping_) {
        pollfd fds[2] = {{session_fd, POLLIN, 0}, {pair[1], POLLIN, 0}};
        poll(fds, 2, kBridgePollMs);
        // Read even after the caller's end, so that the socket is drained and poll rests.
        for (;;) {
            const int got = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
            if (got == SSH_ERROR) return finish();
            if (got <= 0) break;
            if (!keys_ended && !write_all(pair[1], buffer, static_cast<size_t>(got), stopping_)) return finish();
        }
        if (ssh_channel_is_closed(channel)) return finish();
        // The caller sends no more keys: the host sees it hang up, and what the host still
        // says (a refusal, a goodbye) reaches it before the end.
        if (!keys_ended && ssh_channel_is_eof(channel)) {
            keys_ended = true;
            shutdown(pair[1], SHUT_WR);
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return finish();
            if (got > 0 && ssh_channel_write(channel, buffer, static_cast<uint32_t>(got)) == SSH_ERROR) {
                return finish();
            }
        }
    }
    finish();
}

}  // namespace sim
