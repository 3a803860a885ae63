// The browser front (--web): an HTTP server and its WebSocket endpoint /ws, on libwebsockets,
// served by the host's one loop as the library means a foreign loop to serve it: the front
// listens and accepts as telnet's listener does and hands each connection to the library, which
// says through its poll callbacks which of its descriptors the loop is to watch for what; each
// one the loop finds ready goes back to the library (no thread of its own).
//
// Each WebSocket call is handed to the host as a caller whose bytes are its keys and its screen
// as they are (no telnet around them): the host's login, limits and door are the telnet callers'
// own. The front is on the host's thread, so the bytes cross in calls (a CallerTransport): the
// caller's screen goes into one buffer per call, taken only as the browser takes what it was
// given, so that a browser that stops reading fills the caller's own bounded screen, as a telnet
// caller's socket does; the browser's keys wait for the caller to read them, and the WebSocket
// is not read meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/base/event_loop.h"
#include "sim/base/peer.h"
#include "sim/base/time_source.h"
#include "sim/fronts/web_library.h"
#include "sim/host/gate.h"
#include "sim/host/options.h"
#include "sim/terminal/caller_transport.h"

struct lws;

namespace sim {

class WebFront {
public:
    // Tells the host's caller of a call that its window is `rows` high now.
    using OnResize = std::function<void(uint16_t rows)>;
    // A new call: its transport, where it called from, the gate's ticket for its connection
    // (which the front keeps and ends), its window's rows (0: not told). What it returns is how
    // the call's later resizes reach its caller (empty: the host refused the call).
    using OnCall = std::function<OnResize(std::unique_ptr<CallerTransport> call, const Peer& peer,
                                          uint64_t ticket, uint16_t rows)>;

    // `gate`: asked at each accept, before TLS or a byte of HTTP, and told when each ends.
    WebFront(const TimeSource& time, const SimOptions& options, Gate& gate);
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // Binds where --web says; the reason when it cannot.
    std::optional<std::string> open();
    const std::string& bound_address() const { return bound_; }

    // A line for the activity log.
    using Note = std::function<void(const std::string& text)>;
    void attach(EventLoop& loop, OnCall on_call, Note note = Note());
    void detach();

    struct Call;
    // What the library tells of its connections (its callback's arguments, the reason as an int).
    int on_event(lws* wsi, int reason, void* in, size_t len);

private:
    int serve_page(lws* wsi);
    int serve_index(lws* wsi, bool head, const std::string& path);
    int write_index(lws* wsi);
    bool origin_allowed(lws* wsi);
    int refuse_host(lws* wsi, const std::string& host);
    bool take_message(Call& call, const unsigned char* bytes, size_t length, bool first, bool final);
    int writeable(Call& call);

    const TimeSource& time_;
    const SimOptions& options_;
    WebLibrary library_;
    std::string bound_;
    std::string page_folder_;
    ServedNames served_;
    RefusalTally refusals_;
    Note note_;
    std::map<lws*, std::unique_ptr<Call>> calls_;
    // The page's body, made for a request, until its connection can take it.
    std::map<lws*, std::string> pages_out_;
    EventLoop* loop_ = nullptr;
    OnCall on_call_;
};

}  // namespace sim
