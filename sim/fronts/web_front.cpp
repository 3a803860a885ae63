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
#include <string_view>
#include <vector>

#include "sim/base/listen_address.h"
#include "sim/base/number_text.h"
#include "sim/fronts/web_hosts.h"
#include "sim/fronts/web_library.h"
#include "sim/fronts/web_page_title.h"
#include "sim/host/bbs_config.h"
#include "sim/host/password_hash.h"

namespace sim {

namespace {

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
    : time_(time), options_(options), library_(time, gate, Front::Web, "--web") {}

WebFront::~WebFront() {
    detach();
    library_.close();
}

std::optional<std::string> WebFront::open() {
    const std::optional<ListenAddress> where = parse_listen_address(options_.web);
    if (!where) return "--web " + options_.web + ": expected ADDR:PORT";
    page_folder_ = page_folder();
    // A host that said it serves the page and then answered 404 would leave the sysop guessing:
    // xterm.js comes from npm at install time, not with the repository.
    if (const std::optional<std::string> missing = missing_page_file(page_folder_)) {
        return "--web: the browser terminal's page is not built: " + *missing +
               " is missing (scripts/install-deps build fetches xterm.js; then build again)";
    }
    served_ = ServedNames(options_.web_origins, options_.web_cert);
    if (auto error = library_.open(*where, options_.web_cert, options_.web_key,
                                   [this](lws* wsi, int reason, void* in, size_t len) {
                                       return on_event(wsi, reason, in, len);
                                   })) {
        return error;
    }
    bound_ = library_.bound_address();
    return std::nullopt;
}

void WebFront::attach(EventLoop& loop, OnCall on_call, Note note) {
    loop_ = &loop;
    on_call_ = std::move(on_call);
    note_ = std::move(note);
    library_.attach(loop, note_);
}

void WebFront::detach() {
    library_.detach();
    loop_ = nullptr;
}

int WebFront::serve_page(lws* wsi) {
    // HEAD is GET without the body: the library sends only the headers for it.
    const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    const std::string url = request_header(wsi, head ? WSI_TOKEN_HEAD_URI : WSI_TOKEN_GET_URI);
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
    if (read_page_file(path, page, kLongestIndex)) page = page_with_title(page, system_name_in(options_.dir));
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

// A request for a Host the host does not serve: 421, and the log told once a minute per address.
int WebFront::refuse_host(lws* wsi, const std::string& host) {
    const std::string address = peer_at(lws_get_socket_fd(wsi)).address;
    if (refusals_.time_to_tell(address, time_.now()) && note_) {
        note_("a request from " + address + " for the host '" + printable(host, kLoggedHostLength) +
              "' refused (421): not a name this host serves");
    }
    if (lws_return_http_status(wsi, kMisdirectedRequest, nullptr) != 0) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 1;
}

// A browser sends the page's origin with every WebSocket: only a page of a name the host serves
// (with this front's scheme) and those --web-origin names may open a call, so another site's
// page cannot call with its visitor's browser. A client that names no origin is no browser a page
// drives.
bool WebFront::origin_allowed(lws* wsi) {
    return served_.request_origin_allowed(wsi, library_.tls());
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
            return 0;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return write_index(wsi);
        case LWS_CALLBACK_HTTP_FILE_COMPLETION:
            return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
        case LWS_CALLBACK_HTTP: {
            const std::string host = request_header(wsi, WSI_TOKEN_HOST);
            if (!served_.host_served(wsi, host_name_of(host))) return refuse_host(wsi, host) < 0 ? -1 : 0;
            return serve_page(wsi);
        }
        // Before the upgrade: a call is opened only for a Host the host serves, as the page is
        // served.
        case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
            const std::string host = request_header(wsi, WSI_TOKEN_HOST);
            if (!served_.host_served(wsi, host_name_of(host))) return refuse_host(wsi, host);
            return 0;
        }
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            if (request_header(wsi, WSI_TOKEN_GET_URI) != "/ws") return 1;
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
            c->resize = on_call_(std::move(transport), peer_at(lws_get_socket_fd(wsi)), library_.ticket_of(wsi), rows);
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
