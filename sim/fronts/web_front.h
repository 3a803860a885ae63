// The browser front (--web): an HTTP server and its WebSocket endpoint /ws, on libwebsockets,
// served by the host's one loop: the front listens and accepts as telnet's listener does, hands
// each connection to the library, and has the library look at its sockets, without waiting,
// whenever the loop finds one ready (no thread of its own).
//
// Each WebSocket call is one end of a socket pair, handed to the host as a caller whose bytes are
// its keys and its screen as they are (no telnet around them): the host's login, limits and door
// are the telnet callers' own. The front moves the bytes between the pair's other end and the
// WebSocket, reading the pair only while the browser takes what it was given, so that a browser
// that stops reading fills the pair and then the caller's own bounded screen, as a telnet
// caller's socket does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "sim/base/event_loop.h"
#include "sim/base/time_source.h"
#include "sim/fronts/telnet_listener.h"
#include "sim/host/gate.h"
#include "sim/host/options.h"

struct lws;
struct lws_context;
struct lws_vhost;

namespace sim {

class WebFront {
public:
    // Tells the host's caller of a call that its window is `rows` high now.
    using OnResize = std::function<void(uint16_t rows)>;
    // A new call: the caller's end of its pair, where it called from, its window's rows (0: not
    // told). What it returns is how the call's later resizes reach its caller (empty: the host
    // refused the call).
    using OnCall = std::function<OnResize(Accepted call, uint16_t rows)>;

    // `gate`: asked at each accept, before TLS or a byte of HTTP, and told when each ends.
    WebFront(const TimeSource& time, const SimOptions& options, Gate& gate);
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // Binds where --web says; the reason when it cannot.
    std::optional<std::string> open();
    const std::string& bound_address() const { return bound_; }

    void attach(EventLoop& loop, OnCall on_call);
    void detach();

    struct Call;
    // What the library tells of its connections (its callback's arguments, the reason as an int).
    int on_event(lws* wsi, int reason, void* in, size_t len);

private:
    void accept_connections();
    void close_overdue();
    int serve_page(lws* wsi);
    void service();
    bool origin_allowed(lws* wsi);
    void on_pair_readable(Call& call);
    bool take_message(Call& call, const char* bytes, size_t length, bool final);
    bool pass_keys(Call& call, const char* bytes, size_t length);
    void end_call(Call& call);

    const TimeSource& time_;
    const SimOptions& options_;
    Gate& gate_;
    // Each connection's ticket from the gate, from its accept to the library's end of it.
    std::map<lws*, uint64_t> tickets_;
    // No descriptor was left for a new connection: the listener is not looked at until then.
    std::optional<RealClock::time_point> listener_rests_until_;
    lws_context* context_ = nullptr;
    lws_vhost* vhost_ = nullptr;
    TelnetListener listener_;
    EventLoop::Id listener_id_ = 0;
    std::string bound_;
    std::string page_folder_;
    std::map<lws*, EventLoop::Id> sockets_;  // each connection the library was handed
    std::map<lws*, std::unique_ptr<Call>> calls_;
    // Connections whose page file is still being sent: the library sends the rest when the
    // socket takes more, which only the loop can tell it.
    std::set<lws*> sending_files_;
    EventLoop* loop_ = nullptr;
    OnCall on_call_;
    EventLoop::Id tick_ = 0;
};

}  // namespace sim
