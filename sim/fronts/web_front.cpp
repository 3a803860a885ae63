#include "sim/fronts/web_front.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

#include "sim/base/listen_address.h"
#include "sim/base/number_text.h"

namespace sim {

namespace {

// The library's own timeouts (a handshake that never finishes, a close never answered) are
// looked at this often when nothing else wakes it.
constexpr std::chrono::seconds kLibraryTick{1};
// How long the listener rests when no descriptor is left for a new connection.
constexpr std::chrono::seconds kListenerRest{1};
// A message longer than this is no caller's typing: the connection is closed.
constexpr size_t kMaxMessage = 64 * 1024;
// What one read takes from the caller's end of the pair for one WebSocket message: a screenful
// and more.
constexpr size_t kReadChunk = 4096;
// The longest window message: "ESC [ 8 ;", two numbers of up to five digits, ";" and "t".
constexpr size_t kLongestResize = 16;

void library_says(int level, const char* line) {
    if ((level & LLL_ERR) != 0) std::fprintf(stderr, "marrick-sim: web: %s", line);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string header(lws* wsi, lws_token_indexes token) {
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0 || length > 1024) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), length + 1, token) < 0) return std::string();
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string peer_of(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "unknown:0";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

// The page tells a new window height as a terminal program is told one, xterm's window
// operation "ESC [ 8 ; ROWS ; COLS t", alone in a message. No key a terminal sends is that (it
// goes the other way), and were one typed, the door's key reading would drop the sequence whole:
// taking it costs no caller a key. The columns stay 80, as the door draws.
std::optional<uint16_t> resize_rows(std::string_view message) {
    constexpr std::string_view kStart = "\x1b[8;";
    if (message.size() > kLongestResize || message.substr(0, kStart.size()) != kStart || message.back() != 't') {
        return std::nullopt;
    }
    const std::string_view numbers = message.substr(kStart.size(), message.size() - kStart.size() - 1);
    const size_t semicolon = numbers.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 5 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view rows = numbers.substr(0, semicolon);
    if (!digits(rows) || !digits(numbers.substr(semicolon + 1))) return std::nullopt;
    const std::optional<int64_t> n = parse_number(std::string(rows));
    if (!n || *n > 65535) return std::nullopt;
    return static_cast<uint16_t>(*n);
}

int library_callback(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in, size_t len) {
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* self = context != nullptr ? static_cast<WebFront*>(lws_context_user(context)) : nullptr;
    return self != nullptr ? self->on_event(wsi, static_cast<int>(reason), in, len) : 0;
}

// The page's files, and nothing else: a name the URL gives is only ever looked up here, so no
// path of the caller's reaches the file system.
struct PageFile {
    const char* url;
    const char* file;  // in the page's folder
    const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/terminal.js", "terminal.js", "text/javascript; charset=utf-8"},
    {"/terminal.css", "terminal.css", "text/css; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
};

// The page runs its own scripts and styles and opens its own WebSocket; nothing else loads.
// (The terminal sets its colours with a style element of its own.)
constexpr char kContentPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The folder of the page's files: beside the binary, where the build puts them, or where the
// install puts them from the binary's bin/ (PREFIX/share/marrick-sim/web).
std::string page_folder() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "web";
    std::string path(exe, static_cast<size_t>(n));
    const std::string bin = path.substr(0, path.rfind('/') + 1);
    struct stat st{};
    if (stat((bin + "web").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return bin + "web";
    return bin + PAYWICK_WEB_FROM_BIN;
}

const lws_protocols kProtocols[] = {
    {"marrick", &library_callback, 0, kReadChunk, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

// One browser's call: its WebSocket and the front's end of the pair whose other end is the
// host's caller.
struct WebFront::Call {
    lws* wsi = nullptr;
    int fd = -1;
    EventLoop::Id id = 0;
    std::string out;            // read from the pair, not yet taken by the WebSocket
    size_t message_bytes = 0;   // of the message coming in so far
    bool ended = false;         // the host's end is closed: what is left goes, then the close
    bool wants_write = false;   // the library was asked to say when the WebSocket takes more
    // The start of the message coming in, while it could still be a window message.
    std::string held;
    bool holding = false;
    WebFront::OnResize resize;  // empty: the host refused the call
};

WebFront::WebFront(const TimeSource& time, const SimOptions& options, Gate& gate)
    : time_(time), options_(options), gate_(gate) {}

WebFront::~WebFront() {
    detach();
    if (context_ != nullptr) lws_context_destroy(context_);
    for (auto& [wsi, call] : calls_) {
        if (call->fd >= 0) close(call->fd);
    }
}

std::optional<std::string> WebFront::open() {
    const std::optional<ListenAddress> where = parse_listen_address(options_.web);
    if (!where) return "--web " + options_.web + ": expected ADDR:PORT";
    if (auto error = listener_.open(*where)) return error;
    bound_ = listener_.bound_address();
    page_folder_ = page_folder();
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
    const bool tls = !options_.web_cert.empty();
    if (tls) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = options_.web_cert.c_str();
        info.ssl_private_key_filepath = options_.web_key.c_str();
    }
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        return tls ? "--web-cert " + options_.web_cert + ", --web-key " + options_.web_key +
                         ": the certificate or its key cannot be read"
                   : std::string("--web: the HTTP server cannot be set up");
    }
    vhost_ = lws_get_vhost_by_name(context_, "default");
    if (vhost_ == nullptr) return std::string("--web: the HTTP server cannot be set up");
    return std::nullopt;
}

void WebFront::attach(EventLoop& loop, OnCall on_call) {
    loop_ = &loop;
    on_call_ = std::move(on_call);
    listener_id_ = loop.add_descriptor(listener_.fd(), POLLIN, [this](short revents) {
        if ((revents & POLLIN) != 0) accept_connections();
    });
    tick_ = loop.add_timer([this] { service(); });
    loop.set_timer(tick_, time_.now() + kLibraryTick);
}

void WebFront::detach() {
    if (loop_ == nullptr) return;
    loop_->remove_descriptor(listener_id_);
    for (auto& [wsi, id] : sockets_) loop_->remove_descriptor(id);
    sockets_.clear();
    for (auto& [wsi, call] : calls_) {
        if (call->id != 0) loop_->remove_descriptor(call->id);
        call->id = 0;
    }
    loop_->remove_timer(tick_);
    loop_ = nullptr;
}

void WebFront::accept_connections() {
    for (;;) {
        std::optional<Accepted> connection = listener_.accept_one();
        if (!connection) {
            if (listener_.out_of_descriptors()) {
                // The listener stays readable: it rests, or the loop would spin on it.
                if (gate_.out_of_descriptors(Front::Web)) {
                    gate_.note("web: no descriptor",
                               "web: no descriptor left for a new caller; the listener rests a second at a time");
                }
                listener_rests_until_ = time_.now() + kListenerRest;
                loop_->set_mask(listener_id_, 0);
            }
            break;
        }
        gate_.accepted(Front::Web);
        const Gate::Entry entry = gate_.admit(Front::Web, connection->peer);
        if (entry.ticket == 0) {
            close(connection->fd);
            gate_.note("web: refused for " + std::string(entry.bound), "web: a call from " + connection->peer + " refused: " + entry.refusal);
            continue;
        }
        lws_sock_file_fd_type fd{};
        fd.sockfd = connection->fd;
        const int type = LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP | (options_.web_cert.empty() ? 0 : LWS_ADOPT_ALLOW_SSL);
        lws* wsi = lws_adopt_descriptor_vhost(vhost_, static_cast<lws_adoption_type>(type), fd, nullptr, nullptr);
        if (wsi == nullptr) {
            close(connection->fd);
            gate_.leave(entry.ticket);
            continue;
        }
        tickets_[wsi] = entry.ticket;
        sockets_[wsi] = loop_->add_descriptor(connection->fd, POLLIN, [this](short) { service(); });
    }
    service();
}

// A connection that has not logged in by its deadline (a silent one, slow headers, an upgrade
// and then nothing) is closed: the gate counts its time from the accept.
void WebFront::close_overdue() {
    const std::vector<uint64_t> overdue = gate_.overdue(Front::Web, std::chrono::steady_clock::now());
    for (const uint64_t ticket : overdue) {
        for (const auto& [wsi, held] : tickets_) {
            if (held != ticket) continue;
            gate_.note("web: no login", "web: a connection from " + peer_of(lws_get_socket_fd(wsi)) + " had no login within " +
                                            std::to_string(options_.login_seconds) + " seconds; it is closed");
            // Shut under the library, which reads the end at once in whatever state the
            // connection is (its own timeouts wait on its timers) and lets the connection go.
            shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
            break;
        }
    }
}

// The library serves its connections by its own look at their sockets, without waiting: the
// loop wakes it when one of them is ready (or wants to write), and once a second for its
// timeouts.
void WebFront::service() {
    if (context_ == nullptr) return;
    if (loop_ != nullptr && listener_rests_until_ && time_.now() >= *listener_rests_until_) {
        listener_rests_until_.reset();
        loop_->set_mask(listener_id_, POLLIN);
    }
    close_overdue();
    lws_service_tsi(context_, -1, 0);
    // The library says when it holds work of its own (bytes TLS has decrypted and not handed
    // on): it is served again at once, a few rounds, then after the loop's other descriptors.
    bool more = lws_service_adjust_timeout(context_, 1, 0) == 0;
    for (int round = 0; round < 16 && more; ++round) {
        lws_service_tsi(context_, -1, 0);
        more = lws_service_adjust_timeout(context_, 1, 0) == 0;
    }
    if (loop_ == nullptr) return;
    for (auto& [wsi, id] : sockets_) {
        const auto call = calls_.find(wsi);
        const bool owes = lws_partial_buffered(wsi) != 0 || sending_files_.count(wsi) != 0 ||
                          (call != calls_.end() && call->second->wants_write);
        loop_->set_mask(id, static_cast<short>(POLLIN | (owes ? POLLOUT : 0)));
    }
    loop_->set_timer(tick_, more ? time_.now() : time_.now() + kLibraryTick);
}

int WebFront::serve_page(lws* wsi) {
    const std::string url = header(wsi, WSI_TOKEN_GET_URI);
    const PageFile* page = nullptr;
    for (const PageFile& f : kPageFiles) {
        if (url == f.url) page = &f;
    }
    const std::string path = page != nullptr ? page_folder_ + "/" + page->file : std::string();
    struct stat st{};
    // A file of the page replaced by a link could lead out of the folder: only a plain file is
    // served.
    if (page == nullptr || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr) != 0) return -1;
        return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
    }
    // The library looks for words in these headers as in a C string, whatever length it is
    // given: they end with a zero (the last byte is never written), or it reads on past them.
    unsigned char headers[512] = {};
    unsigned char* at = headers;
    if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("content-security-policy:"),
                                    reinterpret_cast<const unsigned char*>(kContentPolicy),
                                    static_cast<int>(sizeof kContentPolicy - 1), &at, headers + sizeof headers - 1) != 0) {
        return -1;
    }
    const int served = lws_serve_http_file(wsi, path.c_str(), page->type, reinterpret_cast<const char*>(headers),
                                           static_cast<int>(at - headers));
    if (served < 0 || (served > 0 && lws_http_transaction_completed(wsi) != 0)) return -1;
    if (served == 0) sending_files_.insert(wsi);
    return 0;
}

// A browser sends the page's origin with every WebSocket: only the page's own (the Host it asked
// for) and those --web-origin names may open a call, so another site's page cannot call with its
// visitor's browser. A client that names no origin is no browser a page drives.
bool WebFront::origin_allowed(lws* wsi) {
    const std::string origin = lowered(header(wsi, WSI_TOKEN_ORIGIN));
    if (origin.empty()) return true;
    const std::string scheme = options_.web_cert.empty() ? "http://" : "https://";
    const std::string host = lowered(header(wsi, WSI_TOKEN_HOST));
    if (!host.empty() && origin == scheme + host) return true;
    for (const std::string& allowed : options_.web_origins) {
        if (origin == lowered(allowed)) return true;
    }
    return false;
}

void WebFront::on_pair_readable(Call& call) {
    if (!call.out.empty() || call.ended) return;
    char buffer[kReadChunk];
    const ssize_t got = read(call.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
        call.ended = true;
    } else {
        call.out.assign(buffer, static_cast<size_t>(got));
    }
    // Nothing more is read until the browser has taken this.
    if (loop_ != nullptr && call.id != 0) loop_->set_mask(call.id, 0);
    call.wants_write = true;
    lws_callback_on_writable(call.wsi);
    service();
}

// A message's bytes as they come: a short one is held to its end, in case it is the window's
// height, and anything else is the caller's keys. False: the connection is to close.
bool WebFront::take_message(Call& call, const char* bytes, size_t length, bool final) {
    if (!call.holding) return pass_keys(call, bytes, length);
    call.held.append(bytes, length);
    if (!final && call.held.size() <= kLongestResize) return true;
    call.holding = false;
    if (final) {
        if (const std::optional<uint16_t> rows = resize_rows(call.held)) {
            call.held.clear();
            if (call.resize) call.resize(*rows);
            return true;
        }
    }
    std::string keys;
    keys.swap(call.held);
    return pass_keys(call, keys.data(), keys.size());
}

bool WebFront::pass_keys(Call& call, const char* bytes, size_t length) {
    if (call.fd < 0 || length == 0) return true;
    // The caller reads its keys as fast as a person types; a browser that sends faster than the
    // pair holds is not typing.
    const ssize_t wrote = send(call.fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return wrote == static_cast<ssize_t>(length);
}

void WebFront::end_call(Call& call) {
    if (loop_ != nullptr && call.id != 0) loop_->remove_descriptor(call.id);
    call.id = 0;
    // The host's caller reads the end of its pair: for a door, the carrier is lost.
    if (call.fd >= 0) close(call.fd);
    call.fd = -1;
}

int WebFront::on_event(lws* wsi, int reason_number, void* in, size_t len) {
    const auto reason = static_cast<lws_callback_reasons>(reason_number);
    switch (reason) {
        case LWS_CALLBACK_WSI_DESTROY: {
            // The library closes the socket: the loop lets go of it first.
            sending_files_.erase(wsi);
            if (const auto ticket = tickets_.find(wsi); ticket != tickets_.end()) {
                gate_.leave(ticket->second);
                tickets_.erase(ticket);
            }
            const auto found = sockets_.find(wsi);
            if (found != sockets_.end()) {
                if (loop_ != nullptr) loop_->remove_descriptor(found->second);
                sockets_.erase(found);
            }
            return 0;
        }
        case LWS_CALLBACK_HTTP_FILE_COMPLETION:
            sending_files_.erase(wsi);
            return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
        case LWS_CALLBACK_HTTP:
            return serve_page(wsi);
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            if (header(wsi, WSI_TOKEN_GET_URI) != "/ws") return 1;
            return origin_allowed(wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED: {
            if (loop_ == nullptr || !on_call_) return -1;
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return -1;
            uint16_t rows = 0;
            char value[16] = {};
            if (lws_get_urlarg_by_name(wsi, "rows=", value, sizeof value) != nullptr) {
                const std::optional<int64_t> n = parse_number(value);
                if (n && *n > 0 && *n <= 65535) rows = static_cast<uint16_t>(*n);
            }
            auto call = std::make_unique<Call>();
            call->wsi = wsi;
            call->fd = pair[0];
            Call* c = call.get();
            call->id = loop_->add_descriptor(pair[0], POLLIN, [this, c](short) { on_pair_readable(*c); });
            calls_[wsi] = std::move(call);
            const auto ticket = tickets_.find(wsi);
            c->resize = on_call_(Accepted{pair[1], peer_of(lws_get_socket_fd(wsi)),
                                          ticket != tickets_.end() ? ticket->second : 0},
                                 rows);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE: {
            const auto found = calls_.find(wsi);
            if (found == calls_.end()) return -1;
            Call& call = *found->second;
            if (call.message_bytes == 0) {
                call.held.clear();
                call.holding = true;
            }
            call.message_bytes += len;
            if (call.message_bytes > kMaxMessage) return -1;
            const bool final = lws_is_final_fragment(wsi) != 0;
            if (final) call.message_bytes = 0;
            return take_message(call, static_cast<const char*>(in), len, final) ? 0 : -1;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            const auto found = calls_.find(wsi);
            if (found == calls_.end()) return -1;
            Call& call = *found->second;
            call.wants_write = false;
            if (!call.out.empty()) {
                std::vector<unsigned char> buffer(LWS_PRE + call.out.size());
                std::copy(call.out.begin(), call.out.end(), buffer.begin() + LWS_PRE);
                const int wrote = lws_write(wsi, buffer.data() + LWS_PRE, call.out.size(), LWS_WRITE_BINARY);
                if (wrote < static_cast<int>(call.out.size())) return -1;
                call.out.clear();
            }
            if (call.ended) {
                lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
                return -1;
            }
            if (loop_ != nullptr && call.id != 0) loop_->set_mask(call.id, POLLIN);
            return 0;
        }
        case LWS_CALLBACK_CLOSED: {
            const auto found = calls_.find(wsi);
            if (found == calls_.end()) return 0;
            end_call(*found->second);
            calls_.erase(found);
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace sim
