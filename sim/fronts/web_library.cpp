#include "sim/fronts/web_library.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <uv.h>
// After libuv: the library declares its libuv calls only when it sees libuv's.
#include <libwebsockets.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "sim/fronts/web_hosts.h"

namespace sim {

namespace {

// libuv aborts the process when the first loop's signal pipe cannot be made, rather than fail
// the loop's setup: the descriptors it takes (the loop's epoll and that pipe, fewer than two
// pipes' worth) are made sure of first, while nothing else in the host is opening any.
bool loop_descriptors_free() {
    int first[2], second[2];
    if (pipe2(first, O_CLOEXEC) != 0) return false;
    const bool free = pipe2(second, O_CLOEXEC) == 0;
    close(first[0]);
    close(first[1]);
    if (free) {
        close(second[0]);
        close(second[1]);
    }
    return free;
}

// How long the listener rests when no descriptor is left for a new connection.
constexpr std::chrono::seconds kListenerRest{1};
// How often the listener's rest and the logins' deadline are looked at.
constexpr std::chrono::seconds kGateTick{1};
// What the library reads of a connection for one callback.
constexpr size_t kReadChunk = 4096;

// A refused Host is logged once a minute per address, for this many addresses at most: an
// attacker calling from many cannot make the log or the tally grow past it.
constexpr std::chrono::seconds kRefusalLogEvery{60};
constexpr size_t kMostRefusersTold = 256;

// Where the library's own lines go: the activity log, once a front is on the host's loop;
// before that (while it reads the certificate) nowhere, as the front says itself in one line
// what went wrong. Never the sysop's terminal raw. The library has one log for the process.
WebLibrary* library_lines = nullptr;
// What of one of the library's lines the log keeps.
constexpr size_t kLongestLibraryLine = 200;

void library_says(int level, const char* line) {
    if ((level & LLL_ERR) == 0 || library_lines == nullptr || line == nullptr) return;
    std::string text(line, strnlen(line, kLongestLibraryLine));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    library_lines->library_said(text);
}

}  // namespace

int web_library_event(lws* wsi, int reason, void* /*user*/, void* in, size_t len) {
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* self = context != nullptr ? static_cast<WebLibrary*>(lws_context_user(context)) : nullptr;
    return self != nullptr ? self->event(wsi, reason, in, len) : 0;
}

namespace {

int library_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return web_library_event(wsi, static_cast<int>(reason), user, in, len);
}

// The page's WebSocket speaks the protocol by this name (web/terminal.js).
const lws_protocols kProtocols[] = {
    {"marrick", &library_callback, 0, kReadChunk, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

WebLibrary::WebLibrary(const TimeSource& time, Gate& gate, Front front, std::string option)
    : time_(time), gate_(gate), front_(front), option_(std::move(option)), word_(front_word(front)) {}

WebLibrary::~WebLibrary() { close(); }

void WebLibrary::close() {
    detach();
    if (context_ != nullptr) lws_context_destroy(context_);
    if (uv_ == nullptr) {
        context_ = nullptr;
        return;
    }
    // The library closes its handles on its loop: it runs until they are gone, and then the
    // library, asked again, frees the rest of the context (a loop not its own is never ended
    // from inside it).
    for (int round = 0; round < 1000 && uv_loop_close(uv_) == UV_EBUSY; ++round) uv_run(uv_, UV_RUN_NOWAIT);
    if (context_ != nullptr) lws_context_destroy(context_);
    delete uv_;
    uv_ = nullptr;
    context_ = nullptr;
}

std::optional<std::string> WebLibrary::open(const ListenAddress& where, const std::string& cert,
                                            const std::string& key, OnEvent on_event) {
    on_event_ = std::move(on_event);
    if (auto error = listener_.open(where)) return error;
    lws_set_log_level(LLL_ERR, library_says);
    lws_context_creation_info info{};
    // The front accepts its connections itself and hands each to the library: the listener is
    // the loop's like telnet's.
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = kProtocols;
    info.user = this;
    // HTTP/1.1 only: a page and each call are a connection of their own, whose socket's
    // readiness the loop watches for it (HTTP/2 would put them all on one).
    info.alpn = "http/1.1";
    // The library runs on a loop of its own kind that the host's loop serves (run_library): this
    // build of the library tells a foreign poll loop nothing of its sockets, and on its own loop
    // it keeps each socket's events and its timers itself. The loop is the host's, so the library
    // takes no signals.
    if (!loop_descriptors_free()) {
        return option_ + ": the HTTP server's loop cannot be set up: too few descriptors left";
    }
    uv_ = new uv_loop_t;
    if (uv_loop_init(uv_) != 0) {
        delete uv_;
        uv_ = nullptr;
        return option_ + ": the HTTP server's loop cannot be set up";
    }
    void* loops[] = {uv_};
    info.foreign_loops = loops;
    info.options |= LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_UV_NO_SIGSEGV_SIGFPE_SPIN;
    tls_ = !cert.empty();
    if (tls_) {
        // Told in the host's own words before the library meets them (it says less, and more
        // lines of it).
        if (auto unfit = tls_files_unfit(cert, key)) return "--web-cert: " + *unfit;
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = cert.c_str();
        info.ssl_private_key_filepath = key.c_str();
    }
    context_ = lws_create_context(&info);
    vhost_ = context_ != nullptr ? lws_get_vhost_by_name(context_, "default") : nullptr;
    if (vhost_ == nullptr) {
        // A context the library could not finish is left as it is: taking it down on a loop of
        // our own can run its loop's code after the library has unloaded it, and the host ends
        // at once.
        context_ = nullptr;
        uv_ = nullptr;
        return tls_ ? "--web-cert " + cert + ", --web-key " + key + ": the library cannot serve TLS with them"
                    : option_ + ": the HTTP server cannot be set up";
    }
    return std::nullopt;
}

// A caller makes the library say the same thing as fast as it can connect (a request past the
// header pool, a broken TLS hello): a line, then a count of them a minute or more later.
void WebLibrary::library_said(const std::string& text) {
    if (!note_) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(time_.now().time_since_epoch()).count();
    if (auto line = library_repeats_.pass(0, "library", "the web library says: " + text, now)) note_(*line);
}

void WebLibrary::attach(EventLoop& loop, Note note) {
    loop_ = &loop;
    note_ = std::move(note);
    library_lines = this;
    listener_id_ = loop.add_descriptor(listener_.fd(), POLLIN, [this](short revents) {
        if ((revents & POLLIN) != 0) accept_connections();
    });
    // The library's loop is one descriptor on the host's (its epoll set, readable when one of
    // the library's sockets is ready for what the library asked of it) and one timer (its
    // soonest: a timeout, or work it holds itself).
    library_id_ = loop.add_descriptor(uv_backend_fd(uv_), POLLIN, [this](short) { run_library(); });
    tick_ = loop.add_timer([this] { run_library(); });
    gate_tick_ = loop.add_timer([this] { gate_tick(); });
    loop.set_timer(gate_tick_, time_.now() + kGateTick);
    hook_ = loop.before_poll([this] {
        const int wait_ms = uv_backend_timeout(uv_);
        loop_->set_timer(tick_, wait_ms < 0 ? std::nullopt
                                            : std::optional<RealClock::time_point>(time_.now() + std::chrono::milliseconds(wait_ms)));
    });
}

void WebLibrary::detach() {
    if (library_lines == this) library_lines = nullptr;
    if (loop_ == nullptr) return;
    loop_->remove_descriptor(listener_id_);
    loop_->remove_descriptor(library_id_);
    loop_->remove_timer(tick_);
    loop_->remove_timer(gate_tick_);
    loop_->remove_hook(hook_);
    loop_ = nullptr;
}

uint64_t WebLibrary::ticket_of(lws* wsi) const {
    const auto found = tickets_.find(wsi);
    return found == tickets_.end() ? 0 : found->second;
}

void WebLibrary::logged_in(lws* wsi) {
    if (const uint64_t ticket = ticket_of(wsi)) gate_.logged_in(ticket);
}

int WebLibrary::event(lws* wsi, int reason, void* in, size_t len) {
    const int answer = on_event_ ? on_event_(wsi, reason, in, len) : 0;
    if (reason == LWS_CALLBACK_WSI_DESTROY) {
        // The connection is gone: the gate counts it no more.
        if (const auto ticket = tickets_.find(wsi); ticket != tickets_.end()) {
            gate_.leave(ticket->second);
            tickets_.erase(ticket);
        }
    }
    return answer;
}

// The library's ready sockets and due timers, each served by itself as it comes, without
// waiting.
void WebLibrary::run_library() { uv_run(uv_, UV_RUN_NOWAIT); }

void WebLibrary::accept_connections() {
    for (;;) {
        std::optional<Accepted> connection = listener_.accept_one();
        if (!connection) {
            if (listener_.out_of_descriptors()) {
                // The listener stays readable: it rests, or the loop would spin on it.
                if (gate_.out_of_descriptors(front_)) {
                    gate_.note(word_ + ": no descriptor",
                               word_ + ": no descriptor left for a new caller; the listener rests a second at a time");
                }
                listener_rests_until_ = time_.now() + kListenerRest;
                loop_->set_mask(listener_id_, 0);
            }
            break;
        }
        gate_.accepted(front_);
        const Gate::Entry entry = gate_.admit(front_, connection->peer);
        if (entry.ticket == 0) {
            ::close(connection->fd);
            gate_.note(word_ + ": refused for " + std::string(entry.bound),
                       word_ + ": a call from " + connection->peer.text() + " refused: " + entry.refusal);
            continue;
        }
        lws_sock_file_fd_type fd{};
        fd.sockfd = connection->fd;
        const int type = LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP | (tls_ ? LWS_ADOPT_ALLOW_SSL : 0);
        // The library watches the socket itself, on its loop.
        lws* wsi = lws_adopt_descriptor_vhost(vhost_, static_cast<lws_adoption_type>(type), fd, nullptr, nullptr);
        if (wsi == nullptr) {
            ::close(connection->fd);
            gate_.leave(entry.ticket);
            continue;
        }
        tickets_[wsi] = entry.ticket;
    }
}

// Once a second: the listener's rest ends, and a connection that has not logged in by its
// deadline (a silent one, slow headers, an upgrade and then nothing) is closed, as the gate counts
// its time from the accept.
void WebLibrary::gate_tick() {
    if (loop_ == nullptr) return;
    if (listener_rests_until_ && time_.now() >= *listener_rests_until_) {
        listener_rests_until_.reset();
        loop_->set_mask(listener_id_, POLLIN);
    }
    const std::vector<uint64_t> overdue = gate_.overdue(front_, std::chrono::steady_clock::now());
    for (const uint64_t ticket : overdue) {
        for (const auto& [wsi, held] : tickets_) {
            if (held != ticket) continue;
            gate_.note(word_ + ": no login", word_ + ": a connection from " + peer_at(lws_get_socket_fd(wsi)).text() +
                                                 " had no login within " +
                                                 std::to_string(gate_.limits().login_seconds) + " seconds; it is closed");
            // Shut under the library, which reads the end at once in whatever state the
            // connection is (its own timeouts wait on its timers) and lets the connection go.
            shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
            break;
        }
    }
    loop_->set_timer(gate_tick_, time_.now() + kGateTick);
}

bool read_page_file(const std::string& path, std::string& bytes, std::streamsize most) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(static_cast<size_t>(most), '\0');
    in.read(bytes.data(), most);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return in.eof() && !bytes.empty();
}

std::string request_header(lws* wsi, int token, size_t most) {
    const auto index = static_cast<lws_token_indexes>(token);
    const int length = lws_hdr_total_length(wsi, index);
    if (length <= 0 || static_cast<size_t>(length) > most) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), length + 1, index) < 0) return std::string();
    text.resize(static_cast<size_t>(length));
    return text;
}

Peer peer_at(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return Peer{"unknown", 0};
    return peer_of(address);
}

std::string printable(std::string_view text, size_t most) {
    std::string out;
    for (const char c : text.substr(0, most)) out += c >= 0x20 && c < 0x7f ? c : '?';
    if (text.size() > most) out += "...";
    return out;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ServedNames::ServedNames(const std::vector<std::string>& origins, const std::string& cert) : origins_(origins) {
    for (const std::string& origin : origins) {
        if (const std::optional<OriginParts> parts = origin_parts(origin)) names_.push_back(parts->name);
    }
    if (!cert.empty()) {
        for (std::string& name : certificate_names(cert)) names_.push_back(std::move(name));
    }
}

// The names this connection may ask for: the served names, and the address it came to.
bool ServedNames::host_served(lws* wsi, const std::string& name) const {
    if (name_served(names_, name)) return true;
    bool loopback = false;
    const std::string local = local_address_of(lws_get_socket_fd(wsi), loopback);
    return (!local.empty() && name == local) || (loopback && name == "localhost");
}

bool ServedNames::origin_allowed(lws* wsi, const std::string& origin, bool tls) const {
    for (const std::string& allowed : origins_) {
        if (lowered(origin) == lowered(allowed)) return true;
    }
    const std::optional<OriginParts> parts = origin_parts(origin);
    if (!parts || parts->scheme != (tls ? "https" : "http") || !host_served(wsi, parts->name)) return false;
    // A page of the host's own address (or localhost) came from this port: one on another port
    // of the same machine is another site's. A listed name may stand before a proxy's port.
    if (name_served(names_, parts->name)) return true;
    return parts->port == local_port_of(lws_get_socket_fd(wsi));
}

bool ServedNames::request_origin_allowed(lws* wsi, bool tls) const {
    if (lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN) <= 0) return true;
    const std::string origin = request_header(wsi, WSI_TOKEN_ORIGIN);
    return !origin.empty() && origin_allowed(wsi, origin, tls);
}

bool RefusalTally::time_to_tell(const std::string& address, RealClock::time_point now) {
    if (told_.size() >= kMostRefusersTold) {
        for (auto it = told_.begin(); it != told_.end();) {
            it = now - it->second >= kRefusalLogEvery ? told_.erase(it) : std::next(it);
        }
    }
    const auto told = told_.find(address);
    const bool tell = told == told_.end() ? told_.size() < kMostRefusersTold : now - told->second >= kRefusalLogEvery;
    if (tell) told_[address] = now;
    return tell;
}

std::string page_folder() {
    // PATH_MAX: the longest path the kernel gives for a link.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "web";
    std::string path(exe, static_cast<size_t>(n));
    const std::string bin = path.substr(0, path.rfind('/') + 1);
    struct stat st{};
    if (stat((bin + "web").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return bin + "web";
    return bin + PAYWICK_WEB_FROM_BIN;
}

}  // namespace sim
