#include "sim/fronts/web_front.h"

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
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "sim/base/listen_address.h"
#include "sim/base/number_text.h"
#include "sim/fronts/web_hosts.h"
#include "sim/fronts/web_page_title.h"
#include "sim/host/bbs_config.h"
#include "sim/host/password_hash.h"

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
// A message longer than this is no caller's typing: the connection is closed.
constexpr size_t kMaxMessage = 64 * 1024;
// What one WebSocket message carries of the caller's screen, the call's one buffer: a screenful
// and more.
constexpr size_t kWriteChunk = 4096;
// What the library reads of a WebSocket for one callback.
constexpr size_t kReadChunk = 4096;
// Keys the caller has not read yet past which the WebSocket is not read (the browser is held by
// TCP, as a telnet caller by its socket): more than any typing, a paste's worth.
constexpr size_t kKeysHeldBack = 4096;
// Keys the caller has not read past which the call is closed: the library may hand over what it
// had read already after being told to stop, at most a read or two more.
constexpr size_t kMostKeysWaiting = kKeysHeldBack + 4 * kReadChunk;

// Each message from the page begins with a byte that says what it is (the page, web/terminal.js,
// ships with the host and writes the same): the caller's keys (the rest of the message, UTF-8),
// or the window's size (rows, then columns, each two bytes, high byte first).
constexpr unsigned char kKeysMessage = 0;
constexpr unsigned char kWindowMessage = 1;
constexpr size_t kWindowLength = 4;

// A refused Host is logged once a minute per address, for this many addresses at most: an
// attacker calling from many cannot make the log or the tally grow past it.
constexpr std::chrono::seconds kRefusalLogEvery{60};
constexpr size_t kMostRefusersTold = 256;
// What of a refused Host the log shows.
constexpr size_t kLoggedHostLength = 64;
// HTTP's "Misdirected Request" (RFC 9110), which this build of the library has no name for.
constexpr unsigned int kMisdirectedRequest = 421;

// A caller's text for the log: printable ASCII, and no longer than `most`.
std::string printable(std::string_view text, size_t most) {
    std::string out;
    for (const char c : text.substr(0, most)) out += c >= 0x20 && c < 0x7f ? c : '?';
    if (text.size() > most) out += "...";
    return out;
}

// Where the library's own lines go: the activity log, once the front is on the host's loop;
// before that (while it reads the certificate) nowhere, as the front says itself in one line
// what went wrong. Never the sysop's terminal raw. The library has one log for the process.
WebFront::Note* library_lines = nullptr;
// What of one of the library's lines the log keeps.
constexpr size_t kLongestLibraryLine = 200;

void library_says(int level, const char* line) {
    if ((level & LLL_ERR) == 0 || library_lines == nullptr || !*library_lines || line == nullptr) return;
    std::string text(line, strnlen(line, kLongestLibraryLine));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    (*library_lines)("the web library says: " + text);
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

Peer peer_at(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return Peer{"unknown", 0};
    return peer_of(address);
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
    {"/addon-fit.js", "addon-fit.js", "text/javascript; charset=utf-8"},
    {"/DejaVuSansMono.ttf", "DejaVuSansMono.ttf", "font/ttf"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
    // What a browser asks for when a page names no icon: the same one.
    {"/favicon.ico", "favicon.svg", "image/svg+xml"},
};

// The page's own index.html, read whole: far smaller than this; a larger file is no page of ours.
constexpr std::streamsize kLongestIndex = 64 * 1024;

bool read_page_file(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(static_cast<size_t>(kLongestIndex), '\0');
    in.read(bytes.data(), kLongestIndex);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return in.eof() && !bytes.empty();
}

// The first of the page's files the folder lacks; nothing when it has them all.
std::optional<std::string> missing_page_file(const std::string& folder) {
    for (const PageFile& f : kPageFiles) {
        struct stat st{};
        if (stat((folder + "/" + f.file).c_str(), &st) != 0) return folder + "/" + f.file;
    }
    return std::nullopt;
}

// The page runs its own scripts, styles and font and opens its own WebSocket; nothing else loads.
// (The terminal sets its colours with a style element of its own.)
constexpr char kContentPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self'; "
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

class WebTransport;

}  // namespace

// One browser's call: its WebSocket and, while the host's caller holds it, that caller's
// transport.
struct WebFront::Call {
    lws* wsi = nullptr;
    WebTransport* transport = nullptr;
    // The caller's screen on its way: the library's headroom for the frame's header (LWS_PRE),
    // then what the browser is given next.
    std::array<unsigned char, LWS_PRE + kWriteChunk> out{};
    size_t out_length = 0;
    bool ended = false;  // the caller is done: what is in `out` goes, then the close
    // The browser's keys, not yet read by the caller; while held back the WebSocket is not read.
    std::string keys;
    bool keys_held_back = false;
    // The message coming in: its kind (-1: none begun), its length so far, a window's bytes.
    int message_kind = -1;
    size_t message_bytes = 0;
    std::array<unsigned char, kWindowLength> window{};
    size_t window_bytes = 0;
    WebFront::OnResize resize;  // empty: the host refused the call
};

namespace {

// The host's caller's end of a call: the screen into the call's buffer as the browser takes it,
// the keys out of the call's as the caller reads them.
class WebTransport : public CallerTransport {
public:
    explicit WebTransport(WebFront::Call& call)
        : call_(&call), sink_([this](std::string_view bytes) { return take(bytes); }) {
        call.transport = this;
    }
    ~WebTransport() override {
        if (call_ == nullptr) return;
        call_->transport = nullptr;
        end();
    }
    WebTransport(const WebTransport&) = delete;
    WebTransport& operator=(const WebTransport&) = delete;

    int input_fd() const override { return -1; }
    bool input_waiting() const override { return call_ == nullptr ? !end_read_ : !call_->keys.empty(); }
    OutputSink& output() override { return sink_; }

    ssize_t receive(char* into, size_t size) override {
        if (call_ == nullptr) {
            end_read_ = true;
            return 0;
        }
        std::string& keys = call_->keys;
        if (keys.empty()) return -1;
        const size_t n = std::min(size, keys.size());
        std::memcpy(into, keys.data(), n);
        // Keys may be a password: gone from here once taken.
        std::fill(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n), '\0');
        keys.erase(0, n);
        if (call_->keys_held_back && keys.size() < kKeysHeldBack) {
            call_->keys_held_back = false;
            // What the library read and kept meanwhile it serves itself, at its next turn.
            lws_rx_flow_control(call_->wsi, 1);
        }
        return static_cast<ssize_t>(n);
    }

    void shut() override {
        if (call_ != nullptr) end();
    }

    // The WebSocket has gone: the caller reads its end.
    void call_gone() { call_ = nullptr; }
    // The browser took what it was given: more of the screen.
    void taken() { sink_.on_writable(); }

private:
    long take(std::string_view bytes) {
        if (call_ == nullptr || call_->ended) return -1;
        const size_t n = std::min(bytes.size(), kWriteChunk - call_->out_length);
        if (n == 0) return 0;
        std::memcpy(call_->out.data() + LWS_PRE + call_->out_length, bytes.data(), n);
        call_->out_length += n;
        lws_callback_on_writable(call_->wsi);
        return static_cast<long>(n);
    }

    void end() {
        call_->ended = true;
        wipe(call_->keys);
        call_->keys.clear();
        lws_callback_on_writable(call_->wsi);
    }

    WebFront::Call* call_;  // null once the WebSocket has gone
    bool end_read_ = false;
    OutputSink sink_;
};

}  // namespace

WebFront::WebFront(const TimeSource& time, const SimOptions& options, Gate& gate)
    : time_(time), options_(options), gate_(gate) {}

WebFront::~WebFront() {
    detach();
    if (context_ != nullptr) lws_context_destroy(context_);
    if (uv_ == nullptr) return;
    // The library closes its handles on its loop: it runs until they are gone, and then the
    // library, asked again, frees the rest of the context (a loop not its own is never ended
    // from inside it).
    for (int round = 0; round < 1000 && uv_loop_close(uv_) == UV_EBUSY; ++round) uv_run(uv_, UV_RUN_NOWAIT);
    if (context_ != nullptr) lws_context_destroy(context_);
    delete uv_;
}

std::optional<std::string> WebFront::open() {
    const std::optional<ListenAddress> where = parse_listen_address(options_.web);
    if (!where) return "--web " + options_.web + ": expected ADDR:PORT";
    if (auto error = listener_.open(*where)) return error;
    bound_ = listener_.bound_address();
    page_folder_ = page_folder();
    // A host that said it serves the page and then answered 404 would leave the sysop guessing:
    // xterm.js comes from npm at install time, not with the repository.
    if (const std::optional<std::string> missing = missing_page_file(page_folder_)) {
        return "--web: the browser terminal's page is not built: " + *missing +
               " is missing (scripts/install-deps build fetches xterm.js; then build again)";
    }
    for (const std::string& origin : options_.web_origins) {
        if (const std::optional<OriginParts> parts = origin_parts(origin)) served_names_.push_back(parts->name);
    }
    if (!options_.web_cert.empty()) {
        for (std::string& name : certificate_names(options_.web_cert)) served_names_.push_back(std::move(name));
    }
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
        return std::string("--web: the HTTP server's loop cannot be set up: too few descriptors left");
    }
    uv_ = new uv_loop_t;
    if (uv_loop_init(uv_) != 0) {
        delete uv_;
        uv_ = nullptr;
        return std::string("--web: the HTTP server's loop cannot be set up");
    }
    void* loops[] = {uv_};
    info.foreign_loops = loops;
    info.options |= LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_UV_NO_SIGSEGV_SIGFPE_SPIN;
    const bool tls = !options_.web_cert.empty();
    if (tls) {
        // Told in the host's own words before the library meets them (it says less, and more
        // lines of it).
        if (auto unfit = tls_files_unfit(options_.web_cert, options_.web_key)) return "--web-cert: " + *unfit;
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = options_.web_cert.c_str();
        info.ssl_private_key_filepath = options_.web_key.c_str();
    }
    context_ = lws_create_context(&info);
    vhost_ = context_ != nullptr ? lws_get_vhost_by_name(context_, "default") : nullptr;
    if (vhost_ == nullptr) {
        // A context the library could not finish is left as it is: taking it down on a loop of
        // our own can run its loop's code after the library has unloaded it, and the host ends
        // at once.
        context_ = nullptr;
        uv_ = nullptr;
        return tls ? "--web-cert " + options_.web_cert + ", --web-key " + options_.web_key +
                         ": the library cannot serve TLS with them"
                   : std::string("--web: the HTTP server cannot be set up");
    }
    return std::nullopt;
}

void WebFront::attach(EventLoop& loop, OnCall on_call, Note note) {
    loop_ = &loop;
    on_call_ = std::move(on_call);
    note_ = std::move(note);
    library_lines = &note_;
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

void WebFront::detach() {
    if (library_lines == &note_) library_lines = nullptr;
    if (loop_ == nullptr) return;
    loop_->remove_descriptor(listener_id_);
    loop_->remove_descriptor(library_id_);
    loop_->remove_timer(tick_);
    loop_->remove_timer(gate_tick_);
    loop_->remove_hook(hook_);
    loop_ = nullptr;
}

// The library's ready sockets and due timers, each served by itself as it comes, without
// waiting.
void WebFront::run_library() { uv_run(uv_, UV_RUN_NOWAIT); }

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
            gate_.note("web: refused for " + std::string(entry.bound), "web: a call from " + connection->peer.text() + " refused: " + entry.refusal);
            continue;
        }
        lws_sock_file_fd_type fd{};
        fd.sockfd = connection->fd;
        const int type = LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP | (options_.web_cert.empty() ? 0 : LWS_ADOPT_ALLOW_SSL);
        // The library watches the socket itself, on its loop.
        lws* wsi = lws_adopt_descriptor_vhost(vhost_, static_cast<lws_adoption_type>(type), fd, nullptr, nullptr);
        if (wsi == nullptr) {
            close(connection->fd);
            gate_.leave(entry.ticket);
            continue;
        }
        tickets_[wsi] = entry.ticket;
    }
}

// Once a second: the listener's rest ends, and a connection that has not logged in by its
// deadline (a silent one, slow headers, an upgrade and then nothing) is closed, as the gate counts
// its time from the accept.
void WebFront::gate_tick() {
    if (loop_ == nullptr) return;
    if (listener_rests_until_ && time_.now() >= *listener_rests_until_) {
        listener_rests_until_.reset();
        loop_->set_mask(listener_id_, POLLIN);
    }
    const std::vector<uint64_t> overdue = gate_.overdue(Front::Web, std::chrono::steady_clock::now());
    for (const uint64_t ticket : overdue) {
        for (const auto& [wsi, held] : tickets_) {
            if (held != ticket) continue;
            gate_.note("web: no login", "web: a connection from " + peer_at(lws_get_socket_fd(wsi)).text() + " had no login within " +
                                            std::to_string(options_.login_seconds) + " seconds; it is closed");
            // Shut under the library, which reads the end at once in whatever state the
            // connection is (its own timeouts wait on its timers) and lets the connection go.
            shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
            break;
        }
    }
    loop_->set_timer(gate_tick_, time_.now() + kGateTick);
}

int WebFront::serve_page(lws* wsi) {
    // HEAD is GET without the body: the library sends only the headers for it.
    const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    const std::string url = header(wsi, head ? WSI_TOKEN_HEAD_URI : WSI_TOKEN_GET_URI);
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
    if (std::string_view(page->file) == "index.html") return serve_index(wsi, head, path);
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
    return 0;
}

// The page itself, titled with the system name that tollex.cfg gives now (a sysop may rename the
// board while the host runs): made whole here, its headers sent at once and its body when the
// connection can take it.
int WebFront::serve_index(lws* wsi, bool head, const std::string& path) {
    std::string page;
    if (read_page_file(path, page)) page = page_with_title(page, system_name_in(options_.dir));
    // Room for the status line and the headers: the policy and a few of the library's own.
    unsigned char buffer[LWS_PRE + 1024] = {};
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* at = start;
    unsigned char* end = buffer + sizeof buffer - 1;
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "text/html; charset=utf-8", page.size(), &at, end) != 0 ||
        lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("content-security-policy:"),
                                    reinterpret_cast<const unsigned char*>(kContentPolicy),
                                    static_cast<int>(sizeof kContentPolicy - 1), &at, end) != 0 ||
        lws_finalize_write_http_header(wsi, start, &at, end) != 0) {
        return -1;
    }
    if (head || page.empty()) return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
    pages_out_[wsi] = std::move(page);
    lws_callback_on_writable(wsi);
    return 0;
}

int WebFront::write_index(lws* wsi) {
    const auto found = pages_out_.find(wsi);
    if (found == pages_out_.end()) return 0;
    std::vector<unsigned char> out(LWS_PRE + found->second.size());
    std::copy(found->second.begin(), found->second.end(), out.begin() + LWS_PRE);
    pages_out_.erase(found);
    const size_t length = out.size() - LWS_PRE;
    if (lws_write(wsi, out.data() + LWS_PRE, length, LWS_WRITE_HTTP_FINAL) != static_cast<int>(length)) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

// The names this connection may ask for: the served names, and the address it came to.
bool WebFront::host_served(lws* wsi, const std::string& name) {
    if (name_served(served_names_, name)) return true;
    bool loopback = false;
    const std::string local = local_address_of(lws_get_socket_fd(wsi), loopback);
    return (!local.empty() && name == local) || (loopback && name == "localhost");
}

// A request for a Host the host does not serve: 421, and the log told once a minute per address.
int WebFront::refuse_host(lws* wsi, const std::string& host) {
    const std::string address = peer_at(lws_get_socket_fd(wsi)).address;
    const RealClock::time_point now = time_.now();
    if (refusals_told_.size() >= kMostRefusersTold) {
        for (auto it = refusals_told_.begin(); it != refusals_told_.end();) {
            it = now - it->second >= kRefusalLogEvery ? refusals_told_.erase(it) : std::next(it);
        }
    }
    const auto told = refusals_told_.find(address);
    const bool tell = told == refusals_told_.end() ? refusals_told_.size() < kMostRefusersTold
                                                   : now - told->second >= kRefusalLogEvery;
    if (tell) {
        refusals_told_[address] = now;
        if (note_) {
            note_("a request from " + address + " for the host '" + printable(host, kLoggedHostLength) +
                  "' refused (421): not a name this host serves");
        }
    }
    if (lws_return_http_status(wsi, kMisdirectedRequest, nullptr) != 0) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 1;
}

// A browser sends the page's origin with every WebSocket: only a page of a name the host serves
// (with this front's scheme) and those --web-origin names may open a call, so another site's
// page cannot call with its visitor's browser. A client that names no origin is no browser a page
// drives.
bool WebFront::origin_allowed(lws* wsi) {
    const std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
    if (origin.empty()) return true;
    for (const std::string& allowed : options_.web_origins) {
        if (lowered(origin) == lowered(allowed)) return true;
    }
    const std::optional<OriginParts> parts = origin_parts(origin);
    const std::string scheme = options_.web_cert.empty() ? "http" : "https";
    if (!parts || parts->scheme != scheme || !host_served(wsi, parts->name)) return false;
    // A page of the host's own address (or localhost) came from this port: one on another port
    // of the same machine is another site's. A listed name may stand before a proxy's port.
    if (name_served(served_names_, parts->name)) return true;
    return parts->port == local_port_of(lws_get_socket_fd(wsi));
}

// A message's bytes as they come, its kind from its first byte. False: the connection is to
// close (the reason is set).
bool WebFront::take_message(Call& call, const unsigned char* bytes, size_t length, bool first, bool final) {
    size_t at = 0;
    if (first) {
        if (length == 0) return true;  // nothing yet: the kind comes with the first byte
        call.message_kind = bytes[0];
        call.window_bytes = 0;
        at = 1;
        if (call.message_kind != kKeysMessage && call.message_kind != kWindowMessage) {
            lws_close_reason(call.wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE, nullptr, 0);
            return false;
        }
    }
    const size_t rest = length - at;
    if (call.message_kind == kWindowMessage) {
        if (call.window_bytes + rest > kWindowLength || (final && call.window_bytes + rest != kWindowLength)) {
            lws_close_reason(call.wsi, LWS_CLOSE_STATUS_INVALID_PAYLOAD, nullptr, 0);
            return false;
        }
        std::memcpy(call.window.data() + call.window_bytes, bytes + at, rest);
        call.window_bytes += rest;
        // The columns stay 80, as the door draws.
        if (final && call.resize) call.resize(static_cast<uint16_t>((call.window[0] << 8) | call.window[1]));
        return true;
    }
    // Keys for a caller that is gone (the host refused the call, or it is ending) go nowhere.
    if (call.transport == nullptr || call.ended || rest == 0) return true;
    if (call.keys.size() + rest > kMostKeysWaiting) {
        lws_close_reason(call.wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
        return false;
    }
    call.keys.append(reinterpret_cast<const char*>(bytes) + at, rest);
    if (call.keys.size() >= kKeysHeldBack && !call.keys_held_back) {
        call.keys_held_back = true;
        lws_rx_flow_control(call.wsi, 0);
    }
    return true;
}

int WebFront::writeable(Call& call) {
    if (call.out_length > 0) {
        const int wrote = lws_write(call.wsi, call.out.data() + LWS_PRE, call.out_length, LWS_WRITE_BINARY);
        if (wrote < static_cast<int>(call.out_length)) return -1;
        call.out_length = 0;
        // The caller's screen fills the buffer again, and asks for the next turn.
        if (call.transport != nullptr) call.transport->taken();
    }
    if (call.ended && call.out_length == 0) {
        lws_close_reason(call.wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
    }
    return 0;
}

int WebFront::on_event(lws* wsi, int reason_number, void* in, size_t len) {
    const auto reason = static_cast<lws_callback_reasons>(reason_number);
    switch (reason) {
        case LWS_CALLBACK_WSI_DESTROY: {
            pages_out_.erase(wsi);
            // The connection is gone: the gate counts it no more.
            if (const auto ticket = tickets_.find(wsi); ticket != tickets_.end()) {
                gate_.leave(ticket->second);
                tickets_.erase(ticket);
            }
            return 0;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return write_index(wsi);
        case LWS_CALLBACK_HTTP_FILE_COMPLETION:
            return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
        case LWS_CALLBACK_HTTP: {
            const std::string host = header(wsi, WSI_TOKEN_HOST);
            if (!host_served(wsi, host_name_of(host))) return refuse_host(wsi, host) < 0 ? -1 : 0;
            return serve_page(wsi);
        }
        // Before the upgrade: a call is opened only for a Host the host serves, as the page is
        // served.
        case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
            const std::string host = header(wsi, WSI_TOKEN_HOST);
            if (!host_served(wsi, host_name_of(host))) return refuse_host(wsi, host);
            return 0;
        }
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            if (header(wsi, WSI_TOKEN_GET_URI) != "/ws") return 1;
            return origin_allowed(wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED: {
            if (loop_ == nullptr || !on_call_) return -1;
            uint16_t rows = 0;
            char value[16] = {};
            if (lws_get_urlarg_by_name(wsi, "rows=", value, sizeof value) != nullptr) {
                const std::optional<int64_t> n = parse_number(value);
                if (n && *n > 0 && *n <= 65535) rows = static_cast<uint16_t>(*n);
            }
            auto call = std::make_unique<Call>();
            call->wsi = wsi;
            Call* c = call.get();
            calls_[wsi] = std::move(call);
            auto transport = std::make_unique<WebTransport>(*c);
            const auto ticket = tickets_.find(wsi);
            c->resize = on_call_(std::move(transport), peer_at(lws_get_socket_fd(wsi)),
                                 ticket != tickets_.end() ? ticket->second : 0, rows);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE: {
            const auto found = calls_.find(wsi);
            if (found == calls_.end()) return -1;
            Call& call = *found->second;
            const bool first = call.message_kind < 0;
            call.message_bytes += len;
            // The frame says its length: one past the bound is closed before the rest is read,
            // whatever pace the caller reads its keys at.
            if (call.message_bytes + lws_remaining_packet_payload(wsi) > kMaxMessage) {
                lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
                return -1;
            }
            const bool final = lws_is_final_fragment(wsi) != 0;
            if (!take_message(call, static_cast<const unsigned char*>(in), len, first, final)) return -1;
            if (final) {
                call.message_kind = -1;
                call.message_bytes = 0;
            }
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            const auto found = calls_.find(wsi);
            return found == calls_.end() ? -1 : writeable(*found->second);
        }
        case LWS_CALLBACK_CLOSED: {
            const auto found = calls_.find(wsi);
            if (found == calls_.end()) return 0;
            if (found->second->transport != nullptr) found->second->transport->call_gone();
            calls_.erase(found);
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace sim
