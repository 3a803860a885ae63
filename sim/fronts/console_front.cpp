#include "sim/fronts/console_front.h"

#include <libwebsockets.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>

#include "sim/base/json_text.h"
#include "sim/base/listen_address.h"
#include "sim/base/number_text.h"
#include "sim/fronts/ssh_front.h"
#include "sim/fronts/web_hosts.h"
#include "sim/host/console_accounts.h"
#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/machine/activity_log.h"
#include "sim/machine/machine_clock.h"
#include "sim/machine/user_store.h"
#include "sim/terminal/cp437.h"
#include "wire/host_contract.h"

namespace sim {

namespace {

constexpr char kCookie[] = "console_session";
// The page runs its own scripts, styles and fonts and asks only its own host; nothing else loads.
// (The chart library sets styles on its own elements.)
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The index page read whole: far smaller than this; a larger file is no page of ours.
constexpr std::streamsize kLongestPage = 256 * 1024;
// The query string of a request: a search's code, dates, name and page with room to spare.
constexpr size_t kLongestQuery = 512;
constexpr int kMostQueryArguments = 8;
// A Cookie header: ours is 50 bytes; a browser may add a few of a proxy's.
constexpr size_t kLongestCookie = 2048;
// Logins waiting on their hash from one address: a page or a script sends one at a time. The
// waits of a slowed address's tries are long, so a bound for all at once that few addresses
// could fill would keep the sysop out while they guess; the bound for all is the gate's login
// slots, which a flood must fill anyway to keep the sysop from connecting at all.
constexpr size_t kMostLoginsWaitingFromAnAddress = 2;
// A password longer than this is no password the host files.
constexpr size_t kLongestPassword = 256;
// Browsers and scripts that follow the activity log at once.
constexpr size_t kMostStreams = 8;
// What one stream may hold of new lines unsent, besides the tail it began with: a client that
// reads no faster than the log grows is let go (a browser's EventSource calls again, with the
// last lines).
constexpr size_t kMostStreamBacklog = 32 * 1024;
// The kernel's send buffer of a stream's socket, which would otherwise grow to megabytes for a
// reader that takes nothing: what an unread stream holds is this and its backlog. Log lines are
// small; this still carries them faster than any log grows.
constexpr int kStreamSendBuffer = 16 * 1024;
// What the stream sends of its backlog in one write.
constexpr size_t kStreamChunk = 4096;
// The log's last lines a new stream begins with, read from at most this much of the file's end.
constexpr size_t kTailLines = 200;
constexpr std::streamoff kTailBytes = 128 * 1024;
// How often idle sessions are looked for (real time; a faster machine clock ends them sooner).
constexpr std::chrono::milliseconds kSweepEvery{250};
// Room for a reply's status line and headers: the policy, a cookie and the library's few.
constexpr size_t kHeaderRoom = 2048;

// The page's own files a browser fetches before it logs in: a plain name of the console's
// folder (no folder, no dot first), of a kind the page ships.
struct FileKind {
    const char* ending;
    const char* type;
};
constexpr FileKind kFileKinds[] = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
    {".png", "image/png"},                 {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},                  {".map", "application/json; charset=utf-8"},
};
constexpr size_t kLongestFileName = 64;

const char* file_type(const std::string& name) {
    if (name.empty() || name.size() > kLongestFileName || name[0] == '.') return nullptr;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) return nullptr;
    }
    for (const FileKind& kind : kFileKinds) {
        const size_t n = std::strlen(kind.ending);
        if (name.size() > n && name.compare(name.size() - n, n, kind.ending) == 0) return kind.type;
    }
    return nullptr;
}

// The text of a file the door or the host wrote, CP437, as UTF-8.
std::string utf8_of(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) out += cp437::to_utf8(static_cast<uint8_t>(c));
    return out;
}

std::string stamp(int64_t micros) {
    const CivilTime t = micros_to_civil(micros);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// The door's day number of a date: days from 1 January 1900 (day 1), with a 29 February in every
// fourth year from 1900; 0 outside 1900 to 2018, as the door's calendar takes it.
int day_number(int year, int month, int day) {
    if (year < 1900 || year > 2018) return 0;
    static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int years = year - 1900;
    int n = years * 365 + (years + 3) / 4 + kBefore[month - 1] + day;
    if (month > 2 && years % 4 == 0) ++n;
    return n;
}

bool loopback_peer(lws* wsi) {
    const std::string address = peer_at(lws_get_socket_fd(wsi)).address;
    return address == "::1" || address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

std::string metric_label(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// The activity log's line (without its newline) passes the stream's filters: its node, and the
// front whose word begins its text.
bool line_passes(const std::string& line, int node, const std::string& front) {
    const size_t at = line.find(" node ");
    if (at == std::string::npos) return node == 0 && front.empty();
    const size_t colon = line.find(": ", at);
    if (colon == std::string::npos) return false;
    if (node != 0 && line.compare(at + 6, colon - at - 6, std::to_string(node)) != 0) return false;
    return front.empty() || line.compare(colon + 2, front.size() + 1, front + ":") == 0;
}

// /console/metrics: the host's counts, and the files' figures read on the answers' thread.
std::string metrics_text(const ConsoleFigures& f, const RedemptionFigures& r) {
    std::string text;
    const auto metric = [&text](const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    metric("marrick_calls_total", "counter", "Calls that logged in and took a node since the host started.");
    text += "marrick_calls_total " + std::to_string(f.calls) + "\n";
    metric("marrick_nodes", "gauge", "The host's nodes.");
    text += "marrick_nodes " + std::to_string(f.nodes) + "\n";
    metric("marrick_nodes_in_use", "gauge", "Nodes a caller is on now.");
    text += "marrick_nodes_in_use " + std::to_string(f.nodes_in_use) + "\n";
    metric("marrick_redemptions_total", "counter", "Redemptions in the redemption log, by call entry.");
    for (size_t i = 0; i < r.entries.size() && i < r.counts.size(); ++i) {
        text += "marrick_redemptions_total{entry=\"" + metric_label(r.entries[i]) + "\"} " + std::to_string(r.counts[i]) + "\n";
    }
    metric("marrick_failed_logins_total", "counter", "Failed logins on every front since the host started.");
    text += "marrick_failed_logins_total " + std::to_string(f.failed_logins) + "\n";
    metric("marrick_refused_calls_total", "counter", "Calls refused (bounds, full nodes, locks) since the host started.");
    text += "marrick_refused_calls_total " + std::to_string(f.refused_calls) + "\n";
    metric("marrick_interrupted_redemptions", "gauge", "Used codes with no line in the redemption log.");
    text += "marrick_interrupted_redemptions " + std::to_string(r.interrupted) + "\n";
    return text;
}

}  // namespace

// One connection's request under way, and the reply it gets.
struct ConsoleFront::Exchange {
    enum class Method { Get, Head, Post, Other } method = Method::Other;
    std::string path;
    ConsoleQuery query;
    bool bad_query = false;
    std::optional<ConsoleSession> session;
    Peer peer;
    std::string body;
    bool body_too_long = false;
    // The reply: its headers not yet written, then its body, or the stream's lines as they come.
    enum class Stage { Waiting, Headers, Body, Stream } stage = Stage::Waiting;
    Reply reply;
    bool close_after = false;
    // A stream's filters and what it has not sent yet.
    int node_filter = 0;
    std::string front_filter;
    std::string backlog;
    size_t tail_left = 0;  // of the backlog, the tail's bytes not sent yet
};

ConsoleFront::ConsoleFront(const TimeSource& time, const SimOptions& options, Gate& gate, ActivityLog& log)
    : time_(time),
      options_(options),
      activity_(log),
      library_(time, gate, Front::Console, "--console"),
      bbs_(console_bbs_for(options)),
      most_logins_waiting_(static_cast<size_t>(std::max(1, gate.limits().login_slots))) {}

ConsoleFront::~ConsoleFront() {
    detach();
    library_.close();
}

std::optional<std::string> ConsoleFront::open() {
    const std::optional<ListenAddress> where = parse_listen_address(options_.console);
    if (!where) return "--console " + options_.console + ": expected ADDR:PORT";
    page_folder_ = page_folder() + "/console";
    sysops_path_ = sysops_path_for(users_path());
    locks_path_ = locks_path_for(users_path());
    served_ = ServedNames(options_.web_origins, options_.web_cert);
    if (auto error = jobs_.start()) return error;
    return library_.open(*where, options_.web_cert, options_.web_key, [this](lws* wsi, int reason, void* in, size_t len) {
        return on_event(wsi, reason, in, len);
    });
}

void ConsoleFront::attach(EventLoop& loop, ConsoleHost& host) {
    loop_ = &loop;
    host_ = &host;
    library_.attach(loop, [this](const std::string& text) {
        if (host_ != nullptr) host_->log("console: " + text);
    });
    activity_.watch([this](const std::string& line) { line_logged(line); });
    jobs_id_ = loop.add_descriptor(jobs_.fd(), POLLIN, [this](short) { take_answers(); });
    sweep_ = loop.add_timer([this] { sweep(); });
    loop.set_timer(sweep_, time_.now() + kSweepEvery);
}

void ConsoleFront::detach() {
    activity_.watch(nullptr);
    library_.detach();
    if (loop_ != nullptr) {
        loop_->remove_timer(sweep_);
        loop_->remove_descriptor(jobs_id_);
    }
    loop_ = nullptr;
}

// A session idle too long ends by itself, and the log says so when it does, not at the next
// request that finds it gone.
void ConsoleFront::sweep() {
    if (loop_ == nullptr || host_ == nullptr) return;
    for (const std::string& name : sessions_.expire(host_->machine_now())) {
        host_->log("console: " + name + "'s session ended after 30 minutes without a request");
    }
    loop_->set_timer(sweep_, time_.now() + kSweepEvery);
}

void ConsoleFront::respond(lws* wsi, Exchange& x, Reply reply) {
    x.reply = std::move(reply);
    x.stage = Exchange::Stage::Headers;
    lws_callback_on_writable(wsi);
}

void ConsoleFront::respond_error(lws* wsi, Exchange& x, unsigned status, const std::string& message) {
    Reply reply;
    reply.status = status;
    reply.body = json::error_object(message);
    respond(wsi, x, std::move(reply));
}

int ConsoleFront::writeable(lws* wsi, Exchange& x) {
    switch (x.stage) {
        case Exchange::Stage::Waiting:
            return 0;
        case Exchange::Stage::Headers: {
            unsigned char buffer[LWS_PRE + kHeaderRoom] = {};
            unsigned char* start = buffer + LWS_PRE;
            unsigned char* at = start;
            // The library looks for words in these headers as in a C string: the last byte stays 0.
            unsigned char* end = buffer + sizeof buffer - 1;
            const lws_filepos_t length = x.reply.stream ? LWS_ILLEGAL_HTTP_CONTENT_LEN : x.reply.body.size();
            std::vector<std::pair<std::string, std::string>> headers = x.reply.headers;
            headers.emplace_back("cache-control:", "no-store");
            headers.emplace_back("x-content-type-options:", "nosniff");
            headers.emplace_back("referrer-policy:", "no-referrer");
            if (x.reply.type.rfind("text/html", 0) == 0) headers.emplace_back("content-security-policy:", kPagePolicy);
            if (x.close_after) headers.emplace_back("connection:", "close");
            if (lws_add_http_common_headers(wsi, x.reply.status, x.reply.type.c_str(), length, &at, end) != 0) return -1;
            for (const auto& [name, value] : headers) {
                if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name.c_str()),
                                                reinterpret_cast<const unsigned char*>(value.data()),
                                                static_cast<int>(value.size()), &at, end) != 0) {
                    return -1;
                }
            }
            if (lws_finalize_write_http_header(wsi, start, &at, end) != 0) return -1;
            if (x.reply.stream) {
                x.stage = Exchange::Stage::Stream;
                if (!x.backlog.empty()) lws_callback_on_writable(wsi);
                return 0;
            }
            if (x.method == Exchange::Method::Head || x.reply.body.empty()) {
                x.stage = Exchange::Stage::Waiting;
                if (x.close_after) return -1;
                return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
            }
            x.stage = Exchange::Stage::Body;
            lws_callback_on_writable(wsi);
            return 0;
        }
        case Exchange::Stage::Body: {
            std::vector<unsigned char> out(LWS_PRE + x.reply.body.size());
            std::copy(x.reply.body.begin(), x.reply.body.end(), out.begin() + LWS_PRE);
            const size_t length = x.reply.body.size();
            x.stage = Exchange::Stage::Waiting;
            x.reply = Reply();
            if (lws_write(wsi, out.data() + LWS_PRE, length, LWS_WRITE_HTTP_FINAL) != static_cast<int>(length)) return -1;
            if (x.close_after) return -1;
            return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
        }
        case Exchange::Stage::Stream: {
            if (x.backlog.empty()) return 0;
            const size_t n = std::min(x.backlog.size(), kStreamChunk);
            std::vector<unsigned char> out(LWS_PRE + n);
            std::copy(x.backlog.begin(), x.backlog.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + LWS_PRE);
            x.backlog.erase(0, n);
            x.tail_left -= std::min(x.tail_left, n);
            if (lws_write(wsi, out.data() + LWS_PRE, n, LWS_WRITE_HTTP) != static_cast<int>(n)) return -1;
            if (!x.backlog.empty()) lws_callback_on_writable(wsi);
            return 0;
        }
    }
    return 0;
}

int ConsoleFront::on_event(lws* wsi, int reason_number, void* in, size_t len) {
    const auto reason = static_cast<lws_callback_reasons>(reason_number);
    switch (reason) {
        case LWS_CALLBACK_WSI_DESTROY:
            exchanges_.erase(wsi);
            streams_.erase(std::remove(streams_.begin(), streams_.end(), wsi), streams_.end());
            for (auto it = logins_.begin(); it != logins_.end();) {
                it = it->second.wsi == wsi ? logins_.erase(it) : std::next(it);
            }
            for (auto it = answers_.begin(); it != answers_.end();) it = it->second == wsi ? answers_.erase(it) : std::next(it);
            metrics_askers_.erase(std::remove(metrics_askers_.begin(), metrics_askers_.end(), wsi), metrics_askers_.end());
            return 0;
        case LWS_CALLBACK_HTTP: {
            auto& slot = exchanges_[wsi];
            slot = std::make_unique<Exchange>();
            return begin_request(wsi, *slot);
        }
        case LWS_CALLBACK_HTTP_BODY: {
            const auto found = exchanges_.find(wsi);
            if (found == exchanges_.end()) return -1;
            Exchange& x = *found->second;
            if (x.body.size() + len > json::kFlatBodyMax) {
                x.body_too_long = true;
                return 0;
            }
            x.body.append(static_cast<const char*>(in), len);
            return 0;
        }
        case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
            const auto found = exchanges_.find(wsi);
            if (found == exchanges_.end()) return -1;
            Exchange& x = *found->second;
            if (x.stage != Exchange::Stage::Waiting) return 0;  // answered already
            if (x.body_too_long) {
                x.close_after = true;
                respond_error(wsi, x, HTTP_STATUS_REQ_ENTITY_TOO_LARGE, "the body is longer than the console takes");
                return 0;
            }
            route_post(wsi, x);
            return 0;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE: {
            const auto found = exchanges_.find(wsi);
            return found == exchanges_.end() ? 0 : writeable(wsi, *found->second);
        }
        case LWS_CALLBACK_HTTP_FILE_COMPLETION:
            return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
        // The console opens no WebSocket.
        case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;
        default:
            return 0;
    }
}

int ConsoleFront::begin_request(lws* wsi, Exchange& x) {
    x.peer = peer_at(lws_get_socket_fd(wsi));
    const std::string host = request_header(wsi, WSI_TOKEN_HOST);
    if (!served_.host_served(wsi, host_name_of(host))) {
        const std::string address = x.peer.address;
        if (refusals_.time_to_tell(address, time_.now()) && host_ != nullptr) {
            host_->log("console: a request from " + address + " for the host '" + printable(host, kLoggedHostLength) +
                       "' refused (421): not a name this host serves");
        }
        x.close_after = lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0;
        respond_error(wsi, x, kMisdirectedRequest, "not a name this host serves");
        return 0;
    }
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0) {
        x.method = Exchange::Method::Get;
        x.path = request_header(wsi, WSI_TOKEN_GET_URI);
    } else if (lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0) {
        x.method = Exchange::Method::Head;
        x.path = request_header(wsi, WSI_TOKEN_HEAD_URI);
    } else if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0) {
        x.method = Exchange::Method::Post;
        x.path = request_header(wsi, WSI_TOKEN_POST_URI);
    }
    // A page of another site may not act here with the sysop's browser, nor read what it is
    // given; a script names no origin, and a browser's own page names its own.
    if (!served_.request_origin_allowed(wsi, library_.tls())) {
        x.close_after = x.method == Exchange::Method::Post;
        respond_error(wsi, x, HTTP_STATUS_FORBIDDEN, "a page of another site may not use the console");
        return 0;
    }
    const std::string args_text = request_header(wsi, WSI_TOKEN_HTTP_URI_ARGS, kLongestQuery);
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_URI_ARGS) > 0 && args_text.empty()) x.bad_query = true;
    for (int i = 0; !x.bad_query && i <= kMostQueryArguments; ++i) {
        char fragment[kLongestQuery + 1];
        const int n = lws_hdr_copy_fragment(wsi, fragment, sizeof fragment, WSI_TOKEN_HTTP_URI_ARGS, i);
        if (n <= 0) break;
        if (i == kMostQueryArguments) {
            x.bad_query = true;
            break;
        }
        const std::string arg(fragment, static_cast<size_t>(n));
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (x.query.count(name) != 0) x.bad_query = true;
        x.query[name] = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    }
    const std::string cookies = request_header(wsi, WSI_TOKEN_HTTP_COOKIE, kLongestCookie);
    const std::string key = std::string(kCookie) + "=";
    for (size_t at = 0; at < cookies.size();) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const size_t end = std::min(cookies.find(';', at), cookies.size());
        if (cookies.compare(at, key.size(), key) == 0 && host_ != nullptr) {
            x.session = sessions_.use(cookies.substr(at + key.size(), end - at - key.size()), host_->machine_now());
            if (x.session) break;
        }
        at = end;
    }
    // A sysop removed from the list, or locked, since the login has no console from here.
    if (x.session) {
        std::string error;
        const bool sysop = listed_in(sysops_path_, x.session->name, error).value_or(false);
        const bool locked = listed_in(locks_path_, x.session->name, error).value_or(true);
        if (!sysop || locked) {
            sessions_.close_all_of(x.session->name);
            if (host_ != nullptr) host_->log("console: " + x.session->name + "'s sessions ended: " + (sysop ? "locked" : "no sysop now"));
            x.session.reset();
        }
    }
    // A sysop's connection is no caller still logging in: the gate's deadline lets it be.
    if (x.session) library_.logged_in(wsi);
    if (x.path.rfind("/console/", 0) != 0 || x.method == Exchange::Method::Other) {
        x.close_after = x.method != Exchange::Method::Get && x.method != Exchange::Method::Head;
        respond_error(wsi, x, x.method == Exchange::Method::Other ? HTTP_STATUS_METHOD_NOT_ALLOWED : HTTP_STATUS_NOT_FOUND,
                      "no such page");
        return 0;
    }
    if (x.method == Exchange::Method::Post) {
        const std::string length_text = request_header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH, 20);
        const std::optional<int64_t> length = parse_number(length_text);
        // Refused before a byte of it is read, and the connection closed: the rest is not read.
        if (length && *length > static_cast<int64_t>(json::kFlatBodyMax)) {
            x.close_after = true;
            respond_error(wsi, x, HTTP_STATUS_REQ_ENTITY_TOO_LARGE, "the body is longer than the console takes");
            return 0;
        }
        // Without a body the library says no more: it is routed at once.
        if (!length || *length == 0) route_post(wsi, x);
        return 0;
    }
    route(wsi, x);
    return 0;
}

ConsoleFront::Reply ConsoleFront::page(unsigned status) {
    Reply reply;
    reply.status = status;
    reply.type = "text/html; charset=utf-8";
    if (!read_page_file(page_folder_ + "/index.html", reply.body, kLongestPage)) {
        reply.body = "<!doctype html><title>Console</title><p>The console's page is not installed.</p>\n";
    }
    return reply;
}

int ConsoleFront::serve_file(lws* wsi, Exchange& x, const std::string& name) {
    const char* type = file_type(name);
    const std::string path = page_folder_ + "/" + name;
    struct stat st{};
    // A file replaced by a link could lead out of the folder: only a plain file is served.
    if (type == nullptr || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    // One header of ours beside the library's own; the last byte stays 0, as the library reads
    // them as a C string.
    unsigned char headers[512] = {};
    unsigned char* at = headers;
    static const char kNoSniff[] = "nosniff";
    if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("x-content-type-options:"),
                                    reinterpret_cast<const unsigned char*>(kNoSniff), sizeof kNoSniff - 1, &at,
                                    headers + sizeof headers - 1) != 0) {
        return -1;
    }
    x.stage = Exchange::Stage::Waiting;
    const int served = lws_serve_http_file(wsi, path.c_str(), type, reinterpret_cast<const char*>(headers),
                                           static_cast<int>(at - headers));
    if (served < 0 || (served > 0 && lws_http_transaction_completed(wsi) != 0)) return -1;
    return 0;
}

void ConsoleFront::route(lws* wsi, Exchange& x) {
    const std::string& path = x.path;
    const bool page_path = path == "/console/" || path == "/console/index.html";
    if (!page_path && path.rfind("/console/api/", 0) != 0 && path != "/console/metrics") {
        // The page's own files load before the login: they are the login form's.
        const int served = serve_file(wsi, x, path.substr(std::strlen("/console/")));
        if (served < 0) lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
        if (served <= 0) return;
        if (!x.session) {
            respond_error(wsi, x, HTTP_STATUS_UNAUTHORIZED, "log in first");
            return;
        }
        respond_error(wsi, x, HTTP_STATUS_NOT_FOUND, "no such page");
        return;
    }
    if (path == "/console/metrics" && !x.session && !loopback_peer(wsi)) {
        respond_error(wsi, x, HTTP_STATUS_UNAUTHORIZED, "log in first, or ask from the host's own machine");
        return;
    }
    if (!x.session && path != "/console/metrics") {
        if (page_path) {
            respond(wsi, x, page(HTTP_STATUS_UNAUTHORIZED));
        } else {
            respond_error(wsi, x, HTTP_STATUS_UNAUTHORIZED, "log in first");
        }
        return;
    }
    if (x.bad_query) {
        respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST, "a query of too many or too long arguments, or one given twice");
        return;
    }
    if (page_path) return respond(wsi, x, page(HTTP_STATUS_OK));
    if (path == "/console/metrics") {
        // Asked again while the figures are being read, it shares that answer: anyone on the
        // host's machine may ask without a session, and a flood of them takes one place among
        // the answers the sysop waits on, not all of them.
        if (metrics_job_ != 0) {
            metrics_askers_.push_back(wsi);
            return;
        }
        const ConsoleFigures figures = host_->figures();
        metrics_job_ = ask_files(wsi, x, [bbs = bbs_, figures] {
            ConsoleJobs::Done done;
            done.body = metrics_text(figures, redemption_figures(bbs));
            done.type = "text/plain; version=0.0.4; charset=utf-8";
            return done;
        });
        return;
    }
    if (path == "/console/api/session") {
        Reply reply;
        json::Writer w;
        w.begin_object().key("name").string(x.session->name).key("csrf").string(x.session->csrf).end_object();
        reply.body = w.take();
        return respond(wsi, x, std::move(reply));
    }
    if (path == "/console/api/nodes") return respond(wsi, x, nodes_reply());
    if (path == "/console/api/accounts") return respond(wsi, x, accounts_reply());
    if (path == "/console/api/activity") return open_stream(wsi, x);
    // The host's local date by the machine clock, as the door's start would read it; timegm
    // fills in the day of the year and of the week from it.
    const CivilTime now = micros_to_civil(host_->machine_now());
    std::tm when{};
    when.tm_year = now.year - 1900;
    when.tm_mon = now.month - 1;
    when.tm_mday = now.day;
    when.tm_hour = 12;
    timegm(&when);
    using Answer = ConsoleAnswer (*)(const ConsoleBbs&, const ConsoleQuery&, const std::tm&);
    Answer answer = nullptr;
    if (path == "/console/api/totals") {
        answer = [](const ConsoleBbs& bbs, const ConsoleQuery&, const std::tm& today) { return console_totals(bbs, today); };
    } else if (path == "/console/api/redemptions") {
        answer = [](const ConsoleBbs& bbs, const ConsoleQuery& query, const std::tm& today) {
            return console_redemptions(bbs, query, today);
        };
    } else if (path == "/console/api/search") {
        answer = [](const ConsoleBbs& bbs, const ConsoleQuery& query, const std::tm&) { return console_search(bbs, query); };
    } else if (path == "/console/api/check") {
        answer = [](const ConsoleBbs& bbs, const ConsoleQuery&, const std::tm&) { return console_check(bbs, host_key_unfit); };
    } else {
        respond_error(wsi, x, HTTP_STATUS_NOT_FOUND, "no such page");
        return;
    }
    ask_files(wsi, x, [answer, bbs = bbs_, query = x.query, when] {
        const ConsoleAnswer a = answer(bbs, query, when);
        ConsoleJobs::Done done;
        done.status = a.status;
        done.body = a.json;
        return done;
    });
}

uint64_t ConsoleFront::ask_files(lws* wsi, Exchange& x, ConsoleJobs::Job job) {
    const uint64_t id = ++last_job_;
    if (!jobs_.submit(id, std::move(job))) {
        respond_error(wsi, x, HTTP_STATUS_SERVICE_UNAVAILABLE, "the console is busy with other answers; try again");
        return 0;
    }
    answers_[id] = wsi;
    return id;
}

void ConsoleFront::take_answers() {
    for (ConsoleJobs::Done& done : jobs_.take_done()) {
        if (!done.failure.empty()) host_->log("console: an answer could not be made: " + printable(done.failure, 200));
        std::vector<lws*> askers;
        if (done.id == metrics_job_) {
            metrics_job_ = 0;
            askers.swap(metrics_askers_);
        }
        if (const auto asked = answers_.find(done.id); asked != answers_.end()) {
            askers.push_back(asked->second);
            answers_.erase(asked);
        }
        for (lws* wsi : askers) {
            const auto exchange = exchanges_.find(wsi);
            if (exchange == exchanges_.end()) continue;  // the connection that asked is gone
            Reply reply;
            reply.status = static_cast<unsigned>(done.status);
            reply.body = done.body;
            if (!done.type.empty()) reply.type = done.type;
            respond(wsi, *exchange->second, std::move(reply));
        }
    }
}

void ConsoleFront::route_post(lws* wsi, Exchange& x) {
    const std::string& path = x.path;
    if (path != "/console/api/login" && !x.session) {
        respond_error(wsi, x, HTTP_STATUS_UNAUTHORIZED, "log in first");
        return;
    }
    const std::string content_type = lowered(request_header(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE, 128));
    const bool json_body = content_type.rfind("application/json", 0) == 0;
    std::string error;
    std::optional<json::FlatObject> fields;
    // A form of another site cannot send JSON without the browser asking first: no body but JSON.
    if (!x.body.empty() || path != "/console/api/logout") {
        if (!json_body) {
            respond_error(wsi, x, HTTP_STATUS_UNSUPPORTED_MEDIA_TYPE, "the console takes application/json");
            return;
        }
        fields = json::parse_flat_object(x.body, error);
        if (!fields) {
            wipe(x.body);
            respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST, error);
            return;
        }
    }
    const auto text = [&fields](const char* name) -> std::optional<std::string> {
        if (!fields) return std::nullopt;
        const auto found = fields->find(name);
        if (found == fields->end() || found->second.kind != json::FlatValue::Kind::String) return std::nullopt;
        return found->second.text;
    };
    if (path == "/console/api/login") {
        std::optional<std::string> name = text("name");
        std::optional<std::string> password = text("password");
        wipe(x.body);
        if (fields) {
            for (auto& [key, value] : *fields) wipe(value.text);
        }
        if (!name || !password || name->empty() || name->size() >= contract::user_record::kUserNameSize ||
            password->size() > kLongestPassword) {
            if (password) wipe(*password);
            respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST, "expected {\"name\":\"...\",\"password\":\"...\"}");
            return;
        }
        const std::string counted = counted_address(x.peer.address);
        const auto from_there = static_cast<size_t>(std::count_if(
            logins_.begin(), logins_.end(), [&counted](const auto& waiting) { return waiting.second.address == counted; }));
        if (from_there >= kMostLoginsWaitingFromAnAddress || logins_.size() >= most_logins_waiting_) {
            wipe(*password);
            respond_error(wsi, x, HTTP_STATUS_SERVICE_UNAVAILABLE, "too many logins are under way; try again");
            return;
        }
        const uint64_t id = ++last_try_;
        logins_[id] = WaitingLogin{wsi, counted};
        host_->verify_sysop(id, *name, std::move(*password), x.peer.address);
        return;
    }
    // Every change carries the session's token: a page of another site that made the browser
    // send the cookie cannot know it.
    const char* token_header = "x-csrf-token:";
    const int token_length = lws_hdr_custom_length(wsi, token_header, static_cast<int>(std::strlen(token_header)));
    std::string token;
    if (token_length > 0 && token_length <= 64) {
        token.assign(static_cast<size_t>(token_length) + 1, '\0');
        if (lws_hdr_custom_copy(wsi, token.data(), token_length + 1, token_header,
                                static_cast<int>(std::strlen(token_header))) < 0) {
            token.clear();
        }
        token.resize(static_cast<size_t>(token_length));
    }
    if (!tokens_equal(token, x.session->csrf)) {
        respond_error(wsi, x, HTTP_STATUS_FORBIDDEN, "the request lacks the session's CSRF token");
        return;
    }
    const std::string& sysop = x.session->name;
    if (path == "/console/api/logout") {
        sessions_.close(x.session->id);
        host_->log("console: " + sysop + " logged out");
        Reply reply;
        reply.status = HTTP_STATUS_NO_CONTENT;
        reply.headers.emplace_back("set-cookie:", std::string(kCookie) + "=; Path=/console/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                                      (library_.tls() ? "; Secure" : ""));
        return respond(wsi, x, std::move(reply));
    }
    if (path == "/console/api/hangup") {
        const auto found = fields->find("node");
        if (found == fields->end() || found->second.kind != json::FlatValue::Kind::Number || found->second.number < 1 ||
            found->second.number > options_.nodes) {
            respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST,
                          "expected {\"node\":N} with a node from 1 to " + std::to_string(options_.nodes));
            return;
        }
        const int node = static_cast<int>(found->second.number);
        const std::optional<std::string> caller = host_->hang_up(node);
        if (!caller) {
            respond_error(wsi, x, HTTP_STATUS_NOT_FOUND, "no caller is on node " + std::to_string(node));
            return;
        }
        host_->log("console: " + sysop + " hung up " + *caller + " on node " + std::to_string(node));
        Reply reply;
        reply.status = HTTP_STATUS_NO_CONTENT;
        return respond(wsi, x, std::move(reply));
    }
    if (path == "/console/api/lock" || path == "/console/api/unlock") {
        change_lock(wsi, x, path == "/console/api/lock");
        return;
    }
    respond_error(wsi, x, HTTP_STATUS_NOT_FOUND, "no such page");
}

void ConsoleFront::change_lock(lws* wsi, Exchange& x, bool lock) {
    const json::FlatObject empty;
    std::string error;
    std::optional<json::FlatObject> fields = json::parse_flat_object(x.body, error);
    const auto found = fields ? fields->find("name") : empty.end();
    if (!fields || found == fields->end() || found->second.kind != json::FlatValue::Kind::String ||
        found->second.text.empty() || found->second.text.size() >= contract::user_record::kUserNameSize) {
        respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST, "expected {\"name\":\"...\"}");
        return;
    }
    const std::string& sysop = x.session->name;
    // The account as filed: its record's spelling, else its password file's.
    std::string name;
    const UserFile& users = host_->user_file();
    if (const int index = find_user(users, found->second.text); index >= 0) {
        name = text_field(users.records[static_cast<size_t>(index)].data() + contract::user_record::kUserName,
                          contract::user_record::kUserNameSize);
    } else {
        std::vector<PasswordEntry> entries;
        if (!load_password_file(password_path_for(users_path()), entries)) {
            for (const PasswordEntry& e : entries) {
                if (names_equal_folded(e.name, found->second.text)) name = e.name;
            }
        }
    }
    if (name.empty()) {
        respond_error(wsi, x, HTTP_STATUS_NOT_FOUND, "no account by that name");
        return;
    }
    if (lock && names_equal_folded(name, sysop)) {
        respond_error(wsi, x, HTTP_STATUS_CONFLICT, "a sysop does not lock their own account");
        return;
    }
    std::vector<std::string> locked;
    if (auto problem = load_name_list(locks_path_, locked)) {
        host_->log("console: " + *problem);
        respond_error(wsi, x, HTTP_STATUS_INTERNAL_SERVER_ERROR, "the list of locked accounts cannot be read");
        return;
    }
    const bool was = name_listed(locked, name);
    if (lock && !was) {
        if (locked.size() >= kMostListedNames) {
            respond_error(wsi, x, HTTP_STATUS_CONFLICT, "as many accounts are locked as the list holds");
            return;
        }
        locked.push_back(name);
    }
    if (!lock) {
        locked.erase(std::remove_if(locked.begin(), locked.end(),
                                    [&name](const std::string& n) { return names_equal_folded(n, name); }),
                     locked.end());
    }
    if (lock != was) {
        if (auto problem = save_name_list(locks_path_, locked)) {
            host_->log("console: " + *problem);
            respond_error(wsi, x, HTTP_STATUS_INTERNAL_SERVER_ERROR, "the list of locked accounts cannot be written");
            return;
        }
    }
    // A locked sysop's sessions end with the lock.
    if (lock) sessions_.close_all_of(name);
    host_->log("console: " + sysop + (lock ? " locked the account " : " unlocked the account ") + name);
    Reply reply;
    reply.status = HTTP_STATUS_NO_CONTENT;
    respond(wsi, x, std::move(reply));
}

void ConsoleFront::login_answered(uint64_t try_id, bool matched, const std::string& filed_name) {
    const auto found = logins_.find(try_id);
    if (found == logins_.end()) return;  // the connection that asked is gone
    lws* wsi = found->second.wsi;
    logins_.erase(found);
    const auto exchange = exchanges_.find(wsi);
    if (exchange == exchanges_.end()) return;
    Exchange& x = *exchange->second;
    const std::string address = x.peer.address;
    std::string error;
    bool sysop = false;
    bool locked = true;
    if (matched) {
        sysop = listed_in(sysops_path_, filed_name, error).value_or(false);
        if (!error.empty()) host_->log("console: " + error);
        locked = listed_in(locks_path_, filed_name, error).value_or(true);
        if (!error.empty()) host_->log("console: " + error);
    }
    if (!matched || !sysop || locked) {
        if (matched) {
            host_->log("console: login refused for " + filed_name + " from " + address +
                       (sysop ? ": the account is locked" : ": not a sysop"));
            host_->console_login_failed(address, filed_name);
        } else {
            host_->log("console: login failed from " + address);
        }
        // The same answer whatever was wrong: a guess learns nothing of the accounts.
        respond_error(wsi, x, HTTP_STATUS_UNAUTHORIZED, "wrong name or password, or not a sysop");
        return;
    }
    const std::optional<ConsoleSession> session = sessions_.open(filed_name, host_->machine_now());
    if (!session) {
        respond_error(wsi, x, HTTP_STATUS_SERVICE_UNAVAILABLE, "no session can be made just now");
        return;
    }
    library_.logged_in(wsi);
    host_->log("console: " + filed_name + " logged in from " + address);
    Reply reply;
    json::Writer w;
    w.begin_object().key("name").string(session->name).key("csrf").string(session->csrf).end_object();
    reply.body = w.take();
    reply.headers.emplace_back("set-cookie:", std::string(kCookie) + "=" + session->id +
                                                  "; Path=/console/; HttpOnly; SameSite=Strict" +
                                                  (library_.tls() ? "; Secure" : ""));
    respond(wsi, x, std::move(reply));
}

ConsoleFront::Reply ConsoleFront::nodes_reply() {
    json::Writer w;
    w.begin_object().key("calls_today").number(host_->calls_today()).key("nodes").begin_array();
    for (const ConsoleNode& n : host_->nodes()) {
        w.begin_object().key("node").number(n.node);
        w.key("caller").string_or_null(n.caller ? std::optional<std::string>(utf8_of(*n.caller)) : std::nullopt);
        w.key("front").string_or_null(n.front).key("address").string_or_null(n.address);
        w.key("since").string_or_null(n.since ? std::optional<std::string>(stamp(*n.since)) : std::nullopt);
        w.key("idle_seconds");
        if (n.idle_seconds) {
            w.number(*n.idle_seconds);
        } else {
            w.null();
        }
        w.key("activity").string_or_null(n.activity ? std::optional<std::string>(utf8_of(*n.activity)) : std::nullopt);
        w.end_object();
    }
    w.end_array().end_object();
    Reply reply;
    reply.body = w.take();
    return reply;
}

ConsoleFront::Reply ConsoleFront::accounts_reply() {
    std::vector<std::string> sysops;
    std::vector<std::string> locked;
    if (auto problem = load_name_list(sysops_path_, sysops)) host_->log("console: " + *problem);
    if (auto problem = load_name_list(locks_path_, locked)) host_->log("console: " + *problem);
    const CivilTime t = micros_to_civil(host_->machine_now());
    const int today = day_number(t.year, t.month, t.day);
    namespace ur = contract::user_record;
    json::Writer w;
    w.begin_object().key("accounts").begin_array();
    for (const UserRecordBytes& record : host_->user_file().records) {
        const uint8_t* r = record.data();
        const std::string name = text_field(r + ur::kUserName, ur::kUserNameSize);
        const int level = contract::load_s16(r + ur::kLevel);
        const int32_t credits = contract::load_s32(r + ur::kCredits);
        const int expiry = contract::load_u16(r + ur::kExpiryDay);
        w.begin_object().key("name").string(utf8_of(name)).key("level").number(level);
        w.key("credits").number(static_cast<int64_t>(credits)).key("days").number(expiry > today ? expiry - today : 0);
        // The user file keeps no day of a caller's last call.
        w.key("last_call").null();
        w.key("locked").boolean(name_listed(locked, name)).key("sysop").boolean(name_listed(sysops, name));
        w.end_object();
    }
    // An account the manager or `user add` made has its record filed at its first call; until
    // then it is the zeros that record starts with.
    std::vector<PasswordEntry> entries;
    if (auto problem = load_password_file(password_path_for(users_path()), entries)) host_->log("console: " + *problem);
    for (const PasswordEntry& e : entries) {
        if (find_user(host_->user_file(), e.name) >= 0) continue;
        w.begin_object().key("name").string(utf8_of(e.name)).key("level").number(0).key("credits").number(0);
        w.key("days").number(0).key("last_call").null();
        w.key("locked").boolean(name_listed(locked, e.name)).key("sysop").boolean(name_listed(sysops, e.name));
        w.end_object();
    }
    w.end_array().end_object();
    Reply reply;
    reply.body = w.take();
    return reply;
}

std::string ConsoleFront::users_path() const {
    return options_.users.empty() ? options_.dir + "/users.dat" : options_.users;
}

void ConsoleFront::open_stream(lws* wsi, Exchange& x) {
    if (streams_.size() >= kMostStreams) {
        respond_error(wsi, x, HTTP_STATUS_SERVICE_UNAVAILABLE, "as many activity streams are open as the host serves");
        return;
    }
    if (const auto node = x.query.find("node"); node != x.query.end()) {
        const std::optional<int64_t> n = parse_number(node->second);
        if (!n || *n < 0 || *n > options_.nodes) {
            respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST, "node: a node from 0 to " + std::to_string(options_.nodes));
            return;
        }
        x.node_filter = static_cast<int>(*n);
    }
    if (const auto front = x.query.find("front"); front != x.query.end()) {
        static const char* const kFronts[] = {"telnet", "ssh", "web", "console"};
        if (std::find(std::begin(kFronts), std::end(kFronts), front->second) == std::end(kFronts)) {
            respond_error(wsi, x, HTTP_STATUS_BAD_REQUEST, "front: telnet, ssh, web or console");
            return;
        }
        x.front_filter = front->second;
    }
    // The log's last lines, from the file's end.
    std::ifstream in(activity_.path(), std::ios::binary);
    std::vector<std::string> lines;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        const std::streamoff from = size > kTailBytes ? size - kTailBytes : 0;
        in.seekg(from);
        std::string line;
        if (from > 0) std::getline(in, line);  // begun before the part read
        while (std::getline(in, line)) {
            if (!line_passes(line, x.node_filter, x.front_filter)) continue;
            lines.push_back(line);
            if (lines.size() > kTailLines) lines.erase(lines.begin());
        }
    }
    for (const std::string& line : lines) x.backlog += "data: " + utf8_of(line) + "\n\n";
    x.tail_left = x.backlog.size();
    setsockopt(lws_get_socket_fd(wsi), SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
    Reply reply;
    reply.type = "text/event-stream; charset=utf-8";
    reply.stream = true;
    streams_.push_back(wsi);
    respond(wsi, x, std::move(reply));
}

void ConsoleFront::line_logged(const std::string& logged) {
    std::string line = logged;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (lws* wsi : std::vector<lws*>(streams_)) {
        const auto found = exchanges_.find(wsi);
        if (found == exchanges_.end()) continue;
        Exchange& x = *found->second;
        if (!line_passes(line, x.node_filter, x.front_filter)) continue;
        const std::string event = "data: " + utf8_of(line) + "\n\n";
        if (x.backlog.size() - x.tail_left + event.size() > kMostStreamBacklog) {
            // It reads slower than the log grows: let go, and it calls again.
            streams_.erase(std::remove(streams_.begin(), streams_.end(), wsi), streams_.end());
            x.backlog.clear();
            lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
            continue;
        }
        x.backlog += event;
        if (x.stage == Exchange::Stage::Stream) lws_callback_on_writable(wsi);
    }
}

}  // namespace sim
