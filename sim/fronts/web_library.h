// What the host's two HTTP listeners (the callers' browser terminal, --web, and the sysop's
// console, --console) share of libwebsockets: a listener of their own that asks the gate at each
// accept and hands each connection to the library, the library's context on a loop of its own
// kind served by the host's one loop (no thread of its own), and the deadline by which a
// connection that has not logged in is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ios>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/event_loop.h"
#include "sim/base/listen_address.h"
#include "sim/base/peer.h"
#include "sim/base/time_source.h"
#include "sim/fronts/telnet_listener.h"
#include "sim/host/gate.h"
#include "sim/machine/activity_log.h"

struct lws;
struct lws_context;
struct lws_vhost;
struct uv_loop_s;

namespace sim {

class WebLibrary {
public:
    // What the library tells of a connection (its callback's arguments, the reason as an int).
    using OnEvent = std::function<int(lws* wsi, int reason, void* in, size_t len)>;
    // A line for the activity log.
    using Note = std::function<void(const std::string& text)>;

    // `front`: whose connections the gate counts; `option`: the option named in its refusals
    // ("--web").
    WebLibrary(const TimeSource& time, Gate& gate, Front front, std::string option);
    ~WebLibrary();
    WebLibrary(const WebLibrary&) = delete;
    WebLibrary& operator=(const WebLibrary&) = delete;

    // Binds `where` and makes the library's context (TLS with both files given); the reason
    // when it cannot.
    std::optional<std::string> open(const ListenAddress& where, const std::string& cert, const std::string& key,
                                    OnEvent on_event);
    const std::string& bound_address() const { return listener_.bound_address(); }
    bool tls() const { return tls_; }

    void attach(EventLoop& loop, Note note);
    void detach();
    // Ends every connection and the context; the front calls it first in its own destructor, as
    // the library tells it of each connection's end while it does.
    void close();

    // The gate's ticket for the connection; 0: none (it has ended).
    uint64_t ticket_of(lws* wsi) const;
    // The connection's login succeeded: the gate's deadline no longer closes it.
    void logged_in(lws* wsi);
    const std::string& word() const { return word_; }
    // One of the library's own lines, for the log once the front is attached.
    void library_said(const std::string& text);

private:
    void accept_connections();
    void gate_tick();
    void run_library();
    int event(lws* wsi, int reason, void* in, size_t len);
    friend int web_library_event(lws* wsi, int reason, void* user, void* in, size_t len);

    const TimeSource& time_;
    Gate& gate_;
    Front front_;
    std::string option_;
    std::string word_;  // the front's word in the log
    OnEvent on_event_;
    TelnetListener listener_;
    bool tls_ = false;
    // Each connection's ticket from the gate, from its accept to the library's end of it.
    std::map<lws*, uint64_t> tickets_;
    // No descriptor was left for a new connection: the listener is not looked at until then.
    std::optional<RealClock::time_point> listener_rests_until_;
    lws_context* context_ = nullptr;
    lws_vhost* vhost_ = nullptr;
    uv_loop_s* uv_ = nullptr;
    EventLoop* loop_ = nullptr;
    Note note_;
    RepeatedLines library_repeats_;
    EventLoop::Id listener_id_ = 0;
    EventLoop::Id library_id_ = 0;
    EventLoop::Id tick_ = 0;
    EventLoop::Id gate_tick_ = 0;
    EventLoop::Id hook_ = 0;
};

// ---- What both fronts ask of a request ----------------------------------------------------------

// A page file read whole into `bytes`; false when it is missing, empty, or longer than `most` (no
// page of ours is that long).
bool read_page_file(const std::string& path, std::string& bytes, std::streamsize most);
// A request header's text; empty when it is missing or longer than `most`.
std::string request_header(lws* wsi, int token, size_t most = 1024);
// The connection's far end.
Peer peer_at(int fd);
// A caller's text for the log: printable ASCII, and no longer than `most`.
std::string printable(std::string_view text, size_t most);
std::string lowered(std::string text);

// The names a request's Host may give and the origins its page may have: the address the
// connection came to (by number; `localhost` for loopback), the names of --web-origin, the
// certificate's. A site whose name is made to resolve to the host's address (DNS rebinding) is
// none of them.
class ServedNames {
public:
    ServedNames() = default;
    ServedNames(const std::vector<std::string>& origins, const std::string& cert);
    bool host_served(lws* wsi, const std::string& name) const;
    // A page's Origin that may act on this host: one of `origins` as given, or a served name
    // with the front's scheme (on the port the request came to, for the host's own address).
    bool origin_allowed(lws* wsi, const std::string& origin, bool tls) const;
    // The request's own Origin, as both fronts judge it: a request that names none is a script's,
    // not a page's, and passes; one that names an origin too long to read is another site's.
    bool request_origin_allowed(lws* wsi, bool tls) const;

private:
    std::vector<std::string> origins_;
    std::vector<std::string> names_;
};

// A request for a Host the host does not serve is logged once a minute per address, for a bounded
// number of addresses.
class RefusalTally {
public:
    bool time_to_tell(const std::string& address, RealClock::time_point now);

private:
    std::map<std::string, RealClock::time_point> told_;
};

// What of a refused Host the log shows.
constexpr size_t kLoggedHostLength = 64;
// HTTP's "Misdirected Request" (RFC 9110), which this build of the library has no name for.
constexpr unsigned int kMisdirectedRequest = 421;

// The folder of the page's files: beside the binary, where the build puts them, or where the
// install puts them from the binary's bin/ (PREFIX/share/marrick-sim/web).
std::string page_folder();

}  // namespace sim
