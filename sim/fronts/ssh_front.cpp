#include "sim/fronts/ssh_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
// libssh marks its message calls (one request at a time, answered in order) as giving way to
// its callbacks; on a worker of its own a connection's requests are clearest read in order.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "sim/base/private_files.h"
#include "sim/host/options.h"
#include "sim/host/password_hash.h"
#include "sim/host/ssh_key_file.h"
#include "sim/machine/user_store.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace sim {

namespace {

// Password attempts one connection gets before it is closed.
constexpr int kMaxPasswordTries = 3;
// The ways a caller may prove who it is.
constexpr int kLoginMethods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY;
// How often a bridging worker looks for a stop when neither side has anything.
constexpr int kBridgePollMs = 50;
// How soon it looks again while keys wait for the host to take a window change.
constexpr int kResizePollMs = 2;
constexpr size_t kChunk = 4096;
// Connections the kernel holds for the acceptor, as the telnet listener's.
constexpr int kListenBacklog = 128;
// Requests a connection may make before it is logged in (methods it asks about, a password
// each time): a client that asks and asks is closed.
constexpr int kMaxLoginRequests = 20;
// How long the acceptor rests when no descriptor is left for a new caller, as telnet's listener.
constexpr std::chrono::seconds kOutOfDescriptorsRest{1};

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
        // Written whole under a name of the host's own making, 0600 before a byte of the key
        // is in it: a crash leaves no half key and no moment when the key is readable.
        char* text = nullptr;
        if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK || text == nullptr) {
            ssh_key_free(key);
            return out.path + " cannot be written";
        }
        std::optional<std::string> unwritten = write_private_file(out.path, text, Placing::Replace, true);
        explicit_bzero(text, std::strlen(text));
        ssh_string_free_char(text);
        if (unwritten) {
            ssh_key_free(key);
            return *unwritten;
        }
        out.made = true;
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

std::optional<std::string> SshFront::open(const ListenAddress& where, const HostKey& key, std::string keys_path,
                                          int login_seconds, Gate& gate) {
    gate_ = &gate;
    keys_path_ = std::move(keys_path);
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
    // libssh makes its listening socket without close-on-exec: every door would hold the SSH
    // port open. No door runs yet, so setting it now leaves no moment for one to inherit it.
    fcntl(bind_fd_, F_SETFD, fcntl(bind_fd_, F_GETFD) | FD_CLOEXEC);
    // libssh listens with a backlog of 10: callers who connect at once past that have their
    // connection dropped and tried again a second later. Telnet's listener's backlog instead.
    listen(bind_fd_, kListenBacklog);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(bind_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    bound_ = peer_of(bound).text();
    return std::nullopt;
}

void SshFront::start() {
    acceptor_ = std::thread([this] {
        // Whatever the acceptor did not foresee stops new SSH calls, and the sysop hears why;
        // the host and the calls it has go on.
        try {
            accept_loop();
        } catch (const std::exception& failed) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                notes_.push_back(std::string("the listener failed (") + failed.what() + "); no new SSH call is taken");
            }
            wake();
        }
    });
}

void SshFront::stop() {
    if (stopping_.exchange(true)) return;
    // A shut socket wakes every blocked accept, handshake and read at once; a worker waiting
    // for a password's answer wakes to the stop.
    if (bind_fd_ >= 0) shutdown(bind_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : session_fds_) shutdown(fd, SHUT_RDWR);
        for (auto& [ticket, answered] : awaited_) answered->notify_one();
    }
    for (auto& [id, t] : workers_) t.join();
    workers_.clear();
    for (SshCall& c : calls_) close(c.fd);
    calls_.clear();
    for (SshPasswordCheck& c : checks_) wipe(c.password);
    checks_.clear();
    if (bind_ != nullptr) ssh_bind_free(static_cast<ssh_bind>(bind_));
    bind_ = nullptr;
    for (int& fd : ready_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void SshFront::wake() {
    // A full pipe already holds a wake-up the loop has not read.
    const char wake = 1;
    (void)!write(ready_[1], &wake, 1);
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

std::vector<SshPasswordCheck> SshFront::take_password_checks() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SshPasswordCheck> checks;
    checks.swap(checks_);
    return checks;
}

std::vector<SshResize> SshFront::take_resizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SshResize> resizes;
    for (const auto& [id, rows] : resizes_) resizes.push_back(SshResize{id, rows});
    resizes_.clear();
    return resizes;
}

void SshFront::answer_password(uint64_t ticket, Verdict answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto waiting = awaited_.find(ticket);
    if (waiting == awaited_.end()) return;
    answers_[ticket] = answer;
    waiting->second->notify_one();
}

std::vector<std::string> SshFront::take_notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> notes;
    notes.swap(notes_);
    return notes;
}

void SshFront::key_list_read(const std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error == key_list_error_) return;
        key_list_error_ = error;
        if (error.empty()) return;
        notes_.push_back("the callers' key list cannot be read, so no key logs in: " + error);
    }
    wake();
}

void SshFront::window_changed(uint64_t id, int rows) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resizes_[id] = static_cast<uint16_t>(rows > 0 && rows < 65536 ? rows : 0);
    }
    wake();
}

bool SshFront::resize_pending(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return resizes_.count(id) != 0;
}

SshFront::Verdict SshFront::check_password(const Peer& peer, const std::string& name, std::string password,
                              std::chrono::steady_clock::time_point deadline) {
    uint64_t ticket = 0;
    std::condition_variable answered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ticket = ++last_ticket_;
        awaited_[ticket] = &answered;
        checks_.push_back(SshPasswordCheck{ticket, peer, name, std::move(password)});
    }
    wake();
    // With no limit on the login, an hour: an answer the host never gives holds no worker for good.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::hours(1));
    std::unique_lock<std::mutex> lock(mutex_);
    answered.wait_until(lock, until, [&] { return stopping_ || answers_.count(ticket) != 0; });
    awaited_.erase(ticket);
    const auto found = answers_.find(ticket);
    if (found == answers_.end()) return Verdict::Refused;
    const Verdict answer = found->second;
    answers_.erase(found);
    return answer;
}

void SshFront::rest(std::chrono::milliseconds how_long) {
    // In short steps, so that a stop is not held up by the rest.
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SshFront::accept_loop() {
    while (!stopping_) {
        // Accepted here rather than by libssh, whose accept leaves the connection open across
        // exec (a door started on the host's thread meanwhile would hold the caller's socket),
        // and so that the gate admits it before libssh spends anything on it (its banner, its
        // key exchange, a worker).
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(bind_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (gate_->out_of_descriptors(Front::Ssh)) {
                    gate_->note("ssh: no descriptor", "ssh: no descriptor left for a new caller; the listener rests a second at a time");
                    wake();
                }
                rest(kOutOfDescriptorsRest);
            } else {
                rest(std::chrono::milliseconds(100));
            }
            continue;
        }
        gate_->accepted(Front::Ssh);
        const Peer from = peer_of(peer);
        const Gate::Entry entry = gate_->admit(Front::Ssh, from);
        if (entry.ticket == 0) {
            close(fd);
            gate_->note("ssh: refused for " + std::string(entry.bound), "ssh: a call from " + from.text() + " refused: " + entry.refusal);
            wake();
            continue;
        }
        reap_workers();
        std::unique_lock<std::mutex> lock(mutex_);
        // Connections still at their key exchange or login each hold a thread: the gate's slots
        // for the front bound them, and this bounds them should the gate's count lag a worker's.
        if (stopping_ || logging_in_ >= gate_->limits().login_slots) {
            // Not under the lock that the host's loop takes to look for calls.
            lock.unlock();
            close(fd);
            gate_->leave(entry.ticket);
            if (stopping_) return;
            continue;
        }
        lock.unlock();
        ssh_session s = ssh_new();
        if (s == nullptr || ssh_bind_accept_fd(static_cast<ssh_bind>(bind_), s, fd) != SSH_OK) {
            // The session owns the socket once libssh has taken it, and closes it when freed.
            if (s == nullptr || ssh_get_fd(s) != fd) close(fd);
            if (s != nullptr) ssh_free(s);
            gate_->leave(entry.ticket);
            continue;
        }
        lock.lock();
        ++logging_in_;
        session_fds_.insert(ssh_get_fd(s));
        const uint64_t id = ++last_worker_;
        const uint64_t ticket = entry.ticket;
        try {
            workers_[id] = std::thread([this, s, id, ticket] {
                serve(s, id, ticket);
                std::lock_guard<std::mutex> done(mutex_);
                finished_.push_back(id);
            });
        } catch (const std::system_error& failed) {
            // No thread to be had: this caller is turned away as one the gate refused, and the
            // acceptor goes on, as it does when no descriptor is left.
            workers_.erase(id);
            --logging_in_;
            session_fds_.erase(ssh_get_fd(s));
            notes_.push_back(std::string("no thread for a new caller (") + failed.what() + "); the call is closed");
            lock.unlock();
            ssh_free(s);
            gate_->leave(ticket);
            wake();
            rest(kOutOfDescriptorsRest);
        }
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

namespace {

// What the bridge's message callback needs of its connection.
struct Bridge {
    SshFront* front;
    uint64_t id;
    ssh_channel channel;
};

// A request that comes during the call: a window change of the caller's terminal is carried to
// the host; everything else (a second channel, a forward opened now, a command) gets libssh's
// refusal at once, so that nothing waits unanswered or piles up.
int on_bridge_message(ssh_session, ssh_message m, void* data) {
    const Bridge* bridge = static_cast<const Bridge*>(data);
    if (ssh_message_type(m) == SSH_REQUEST_CHANNEL && ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_WINDOW_CHANGE &&
        ssh_message_channel_request_channel(m) == bridge->channel) {
        bridge->front->window_changed(bridge->id, ssh_message_channel_request_pty_height(m));
        ssh_message_channel_request_reply_success(m);
        return 0;
    }
    return 1;
}

// The offered key's line fields, for a look in the key list; false when it cannot be written.
bool key_text(ssh_key key, std::string& type, std::string& base64) {
    const char* name = ssh_key_type_to_char(ssh_key_type(key));
    char* blob = nullptr;
    if (name == nullptr || ssh_pki_export_pubkey_base64(key, &blob) != SSH_OK || blob == nullptr) return false;
    type = name;
    base64 = blob;
    ssh_string_free_char(blob);
    return true;
}

std::string fingerprint_of(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t hash_size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_size) != SSH_OK) return "";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_size);
    std::string out = text != nullptr ? text : "";
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return out;
}

}  // namespace

// One connection on its worker, from the key exchange to the end of its bridge.
struct SshFront::Connection {
    using Clock = std::chrono::steady_clock;

    ssh_session s = nullptr;
    int session_fd = -1;
    uint64_t id = 0;
    uint64_t ticket = 0;
    Clock::time_point deadline;
    // Requests the login and the channel's set-up have made, against kMaxLoginRequests.
    int requests = 0;
    SshCall call;
    ssh_channel channel = nullptr;
    int pair[2] = {-1, -1};
    bool handed = false;
    Bridge bridge;
};

void SshFront::serve(void* raw, uint64_t id, uint64_t ticket) {
    Connection c;
    c.s = static_cast<ssh_session>(raw);
    c.session_fd = ssh_get_fd(c.s);
    c.id = id;
    c.ticket = ticket;
    c.call.id = id;
    c.call.ticket = ticket;
    c.bridge = Bridge{this, id, nullptr};
    // A key's echo and a prompt go out as the host writes them, as on telnet's sockets: without
    // this each small write waits for the caller's delayed acknowledgement of the one before.
    const int on = 1;
    setsockopt(c.session_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c.deadline = login_seconds_ > 0 ? Connection::Clock::now() + std::chrono::seconds(login_seconds_)
                                    : Connection::Clock::time_point::max();
    // What the worker did not foresee (no memory for a string, say) ends this connection as
    // any failure of it does, and the sysop hears of it: never the host, never in silence.
    try {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        getpeername(c.session_fd, reinterpret_cast<sockaddr*>(&peer), &size);
        c.call.peer = peer_of(peer);
        if (key_exchange(c) && log_in(c) && open_shell(c) && hand_over(c)) run_bridge(c);
    } catch (const std::exception& failed) {
        worker_failed(failed.what());
    }
    finish(c);
}

// Each blocking step of the login waits only what is left of the connection's time: a
// client that trickles its requests cannot stretch it.
bool SshFront::time_left(Connection& c) {
    if (login_seconds_ <= 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(c.deadline - Connection::Clock::now()).count();
    if (left <= 0) return false;
    const long seconds = static_cast<long>(left);
    ssh_options_set(c.s, SSH_OPTIONS_TIMEOUT, &seconds);
    return true;
}

namespace {

// Our side is said (the far end reads our end of the stream), then what the far end still sends is
// taken until it closes too or `patience` is over.
void read_to_the_end_then_close(int fd, std::chrono::milliseconds patience) {
    shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char unread[4096];
        const ssize_t n = read(fd, unread, sizeof unread);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(fd);
}

}  // namespace

void SshFront::finish(Connection& c) {
    if (!c.handed) {
        std::lock_guard<std::mutex> lock(mutex_);
        --logging_in_;
    }
    if (c.channel != nullptr) {
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
        ssh_channel_free(c.channel);
    }
    // Out of the set before the number is closed: once closed it may be a new session's at
    // once, and erasing it after would leave that session where stop() cannot shut it.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session_fds_.erase(c.session_fd);
        resizes_.erase(c.id);
    }
    // A call that ended well: the client's last words (its channel's close, its own goodbye) are
    // read before the socket closes, as closing with them unread answers the client with a reset
    // and it reports a broken connection. A second at most, on this connection's own worker.
    const int kept = c.handed && c.session_fd >= 0 ? fcntl(c.session_fd, F_DUPFD_CLOEXEC, 0) : -1;
    ssh_disconnect(c.s);
    ssh_free(c.s);
    if (kept >= 0) read_to_the_end_then_close(kept, std::chrono::seconds(1));
    if (c.pair[1] >= 0) close(c.pair[1]);
    gate_->leave(c.ticket);
}

void SshFront::worker_failed(const std::string& what) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.push_back("a connection's worker failed (" + what + "); the connection is closed");
    }
    wake();
}

bool SshFront::key_exchange(Connection& c) {
    if (!time_left(c) || ssh_handle_key_exchange(c.s) != SSH_OK) return false;
    ssh_set_auth_methods(c.s, kLoginMethods);
    return true;
}

// The login: a password (three tries), a key from the user's list, or `new` with none (or
// with an empty password, which is how a client that always sends one says none).
bool SshFront::log_in(Connection& c) {
    SshCall& call = c.call;
    bool authenticated = false;
    int failures = 0;
    while (!authenticated && failures < kMaxPasswordTries && ++c.requests <= kMaxLoginRequests && !stopping_) {
        if (!time_left(c)) return false;
        ssh_message m = ssh_message_get(c.s);
        if (m == nullptr) return false;
        const char* user = ssh_message_type(m) == SSH_REQUEST_AUTH ? ssh_message_auth_user(m) : nullptr;
        const int method = ssh_message_subtype(m);
        const char* offered_password =
            user != nullptr && method == SSH_AUTH_METHOD_PASSWORD ? ssh_message_auth_password(m) : nullptr;
        const bool no_password = method == SSH_AUTH_METHOD_NONE ||
                                 (method == SSH_AUTH_METHOD_PASSWORD && (offered_password == nullptr || *offered_password == '\0'));
        if (user != nullptr && no_password && names_equal_folded(user, "new")) {
            // A caller who registers has no account to prove yet: the host's dialogue asks.
            call.registering = true;
            authenticated = true;
            ssh_message_auth_reply_success(m, 0);
            ssh_message_free(m);
            continue;
        }
        if (user != nullptr && method == SSH_AUTH_METHOD_PASSWORD) {
            const Verdict answer =
                check_password(call.peer, user, offered_password != nullptr ? offered_password : "", c.deadline);
            if (answer == Verdict::Unchecked) {
                // The caller's client shows the banner before the end: a refusal alone would
                // only ask for the password again.
                ssh_string banner = ssh_string_from_char("Sorry, passwords cannot be checked just now. Goodbye.\r\n");
                if (banner != nullptr) ssh_send_issue_banner(c.s, banner);
                ssh_string_free(banner);
                ssh_message_free(m);
                return false;
            }
            if (answer == Verdict::Matched) {
                call.name = user;
                authenticated = true;
                ssh_message_auth_reply_success(m, 0);
                ssh_message_free(m);
                continue;
            }
            ++failures;
        }
        if (user != nullptr && method == SSH_AUTH_METHOD_PUBLICKEY) {
            // The key is looked for in the user's list first; only a listed key's signature
            // logs in (libssh has checked it against the key by now, when there is one).
            ssh_key offered = ssh_message_auth_pubkey(m);
            const int state = ssh_message_auth_publickey_state(m);
            std::string type, base64;
            bool listed = false;
            std::optional<std::string> unread;
            if (offered != nullptr && key_text(offered, type, base64)) {
                unread = ssh_key_listed(keys_path_, user, type, base64, listed);
            }
            if (offered != nullptr) key_list_read(unread.value_or(""));
            if (listed && state == SSH_PUBLICKEY_STATE_NONE) {
                ssh_message_auth_reply_pk_ok_simple(m);
                ssh_message_free(m);
                continue;
            }
            if (listed && state == SSH_PUBLICKEY_STATE_VALID) {
                call.name = user;
                call.key_fingerprint = fingerprint_of(offered);
                authenticated = true;
                ssh_message_auth_reply_success(m, 0);
                ssh_message_free(m);
                continue;
            }
        }
        ssh_message_auth_set_methods(m, kLoginMethods);
        ssh_message_reply_default(m);
        ssh_message_free(m);
    }
    return authenticated;
}

bool SshFront::open_shell(Connection& c) {
    const ssh_session s = c.s;
    SshCall& call = c.call;
    ssh_channel& channel = c.channel;
    // One session channel with a terminal and a shell; everything else is refused.
    bool shell = false;
    bool pty = false;
    while (!shell && ++c.requests <= 2 * kMaxLoginRequests && !stopping_) {
        if (!time_left(c)) return false;
        ssh_message m = ssh_message_get(s);
        if (m == nullptr) return false;
        const int type = ssh_message_type(m);
        const int subtype = ssh_message_subtype(m);
        if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && channel == nullptr) {
            channel = ssh_message_channel_request_open_reply_accept(m);
        } else if (type == SSH_REQUEST_CHANNEL && channel != nullptr &&
                   (subtype == SSH_CHANNEL_REQUEST_PTY || (subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE && pty))) {
            const int rows = ssh_message_channel_request_pty_height(m);
            call.rows = static_cast<uint16_t>(rows > 0 && rows < 65536 ? rows : 0);
            if (subtype == SSH_CHANNEL_REQUEST_PTY) {
                pty = true;
                const char* term = ssh_message_channel_request_pty_term(m);
                call.terminal = term != nullptr ? term : "";
            }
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
    return shell;
}

// The call goes to the host's loop, with the host's end of a socket pair for the caller's bytes.
bool SshFront::hand_over(Connection& c) {
    const ssh_session s = c.s;
    int* pair = c.pair;
    // From here on requests are answered as they come, inside libssh's reads and writes; those
    // that came with the shell's are answered now.
    c.bridge.channel = c.channel;
    ssh_set_message_callback(s, on_bridge_message, &c.bridge);
    ssh_execute_message_callbacks(s);
    // A write to a caller who does not read waits this long for room before the call ends.
    if (login_seconds_ > 0) {
        const long seconds = login_seconds_;
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
    }

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    c.call.fd = pair[0];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            calls_.push_back(c.call);
            c.handed = true;
            --logging_in_;
        }
    }
    if (!c.handed) {
        close(pair[0]);
        return false;
    }
    wake();
    return true;
}

void SshFront::run_bridge(Connection& c) {
    const ssh_channel channel = c.channel;
    const int session_fd = c.session_fd;
    const int* pair = c.pair;
    const uint64_t id = c.id;
    // The bridge: the caller's keys to the host, the host's screen to the caller. Neither way
    // waits on the other: keys the host has not taken yet are held (a few kilobytes, and the
    // channel is not read meanwhile, so the client is held by its window), and the host's
    // screen is read whenever it comes. A caller that never reads stalls this worker alone, in
    // its write; the host's side buffers as for any caller.
    char buffer[kChunk];
    std::string to_host;
    bool keys_ended = false;
    bool end_told = false;
    while (!stopping_) {
        // Keys that follow a window change wait until the host's loop has taken the change, so
        // that the door's next page, asked for by those keys, has the new height.
        const bool held_for_resize = !to_host.empty() && resize_pending(id);
        const bool take_keys = to_host.size() < kChunk;
        // A write to the caller handles the packets that come while it waits, so the caller's
        // keys may be in the channel already with nothing left on the socket to wake poll.
        const bool keys_waiting = take_keys && ssh_channel_poll(channel, 0) > 0;
        pollfd fds[2] = {{session_fd, static_cast<short>(take_keys ? POLLIN : 0), 0},
                         {pair[1], static_cast<short>(POLLIN | (!to_host.empty() && !held_for_resize ? POLLOUT : 0)), 0}};
        poll(fds, 2, keys_waiting ? 0 : held_for_resize ? kResizePollMs : kBridgePollMs);
        // Read even after the caller's end, so that the socket is drained and poll rests.
        while (take_keys && to_host.size() < kChunk) {
            const int got = ssh_channel_read_nonblocking(channel, buffer, static_cast<uint32_t>(kChunk - to_host.size()), 0);
            if (got == SSH_ERROR) return;
            if (got <= 0) break;
            if (!keys_ended) to_host.append(buffer, static_cast<size_t>(got));
        }
        if (!to_host.empty() && !resize_pending(id)) {
            const ssize_t put = send(pair[1], to_host.data(), to_host.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
            if (put > 0) to_host.erase(0, static_cast<size_t>(put));
        }
        if (ssh_channel_is_closed(channel)) {
            // The last keys still go, as far as the host takes them now.
            if (!to_host.empty()) (void)!send(pair[1], to_host.data(), to_host.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return;
        }
        // The caller sends no more keys: once the host has those it sent, it sees the caller
        // hang up, and what the host still says (a refusal, a goodbye) reaches it before the end.
        if (!keys_ended && ssh_channel_is_eof(channel)) keys_ended = true;
        if (keys_ended && to_host.empty() && !end_told) {
            shutdown(pair[1], SHUT_WR);
            end_told = true;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
            if (got > 0 && ssh_channel_write(channel, buffer, static_cast<uint32_t>(got)) != got) return;
        }
    }
}

}  // namespace sim
