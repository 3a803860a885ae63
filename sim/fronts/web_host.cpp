/*
 * Runs the host with an HTTP listener whose sockets are polled by the host's own event loop. The
 * library reports the descriptors it opens, changes or drops through the protocol callback, which
 * keeps them in one map; until a loop is attached they are just recorded, and attach registers
 * them. Readiness then goes from the loop back to the library, while a timer and a hook after each
 * poll let it finish work that no socket would announce. A request is answered with 404.
 */
#include "sim/fronts/web_host.h"

#include <libwebsockets.h>
#include <poll.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "sim/base/event_loop.h"
#include "sim/base/listen_address.h"
#include "sim/host/host_setup.h"

namespace sim {

namespace {

int cannot_run(const std::string& why) {
    std::fprintf(stderr, "marrick-sim: %s\n", why.c_str());
    return kExitCannotRun;
}

// The library's own timeouts (a handshake that never finishes, a close never answered) are
// looked at this often when nothing else wakes it.
constexpr std::chrono::seconds kLibraryTick{1};

void library_says(int level, const char* line) {
    if ((level & LLL_ERR) != 0) std::fprintf(stderr, "marrick-sim: web: %s", line);
}

// The library's descriptors on the host's loop: it says which to watch and for what (it names
// its listener while the context is made, before the loop is there), and each readiness goes
// back to it.
class WebHost : public LoopFront {
public:
    explicit WebHost(Host& host) : host_(host) {}

    // Destroying the context calls back into on_event for descriptors still open. The members are
    // still alive in the destructor's body, so unwatch can work on the map.
    ~WebHost() override {
        if (context_ != nullptr) lws_context_destroy(context_);
    }

    std::optional<std::string> open(const ListenAddress& where) {
        // Static because the library keeps the pointer for as long as the context lives; the entry
        // without a name ends the list.
        static const lws_protocols protocols[] = {
            {"http", &WebHost::callback, 0, 0, 0, nullptr, 0},
            {nullptr, nullptr, 0, 0, 0, nullptr, 0},
        };
        lws_set_log_level(LLL_ERR, library_says);
        lws_context_creation_info info{};
        info.port = where.port;
        iface_ = where.host;
        info.iface = iface_.c_str();
        info.protocols = protocols;
        // The callbacks made inside lws_create_context find this object through here, at a time
        // when context_ is still null.
        info.user = this;
        info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
        if (where.host.find(':') != std::string::npos) info.options = 0;
        context_ = lws_create_context(&info);
        if (context_ == nullptr) return "--web " + where.host + ":" + std::to_string(where.port) + ": cannot listen there";
        lws_vhost* vhost = lws_get_vhost_by_name(context_, "default");
        // With port 0 the system picks the port, so the real one is asked of the library: ::1 with
        // port 0 might be shown as [::1]:40123.
        const int port = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : where.port;
        bound_ = (where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host) + ":" +
                 std::to_string(port);
        return std::nullopt;
    }

    const std::string& bound_address() const { return bound_; }

    void attach(EventLoop& loop) override {
        loop_ = &loop;
        for (auto& [fd, watch] : watched_) watch.id = add(fd, watch.mask);
        tick_ = loop.add_timer([this] { on_tick(); });
        loop.set_timer(tick_, host_.time().now() + kLibraryTick);
        // A zero from lws_service_adjust_timeout means the library holds work, such as input
        // already read into its buffers, for which poll would report nothing; it is worked off
        // before the loop waits again.
        after_ = loop.after_poll([this] {
            while (lws_service_adjust_timeout(context_, 1, 0) == 0) lws_service_tsi(context_, -1, 0);
        });
    }

    void detach() override {
        if (loop_ == nullptr) return;
        for (auto& [fd, watch] : watched_) {
            if (watch.id != 0) loop_->remove_descriptor(watch.id);
            // Zero means not registered, so a later attach or unwatch cannot use an id this loop
            // has given up.
            watch.id = 0;
        }
        loop_->remove_timer(tick_);
        loop_->remove_hook(after_);
        loop_ = nullptr;
    }

    bool keeps_running(bool stopping) override { return !stopping; }

private:
    struct Watch {
        short mask = 0;
        EventLoop::Id id = 0;
    };

    EventLoop::Id add(int fd, short mask) {
        return loop_->add_descriptor(fd, mask, [this, fd](short revents) {
            // Looked up by number each time, since the library may have dropped the descriptor
            // after the loop saw it ready; the mask is the current one, not the one add was given.
            const auto found = watched_.find(fd);
            if (found == watched_.end()) return;
            lws_pollfd ready{fd, found->second.mask, revents};
            lws_service_fd(context_, &ready);
        });
    }

    // A look without waiting: the library's due timeouts, and a connection it still owes work
    // with nothing new on its socket.
    void service_owed() {
        lws_service_tsi(context_, -1, 0);
        while (lws_service_adjust_timeout(context_, 1, 0) == 0) lws_service_tsi(context_, -1, 0);
    }

    void on_tick() {
        service_owed();
        if (loop_ != nullptr) loop_->set_timer(tick_, host_.time().now() + kLibraryTick);
    }

    void watch(int fd, short mask) {
        Watch& w = watched_[fd];
        w.mask = mask;
        if (loop_ == nullptr) return;
        if (w.id == 0) {
            w.id = add(fd, mask);
        } else {
            loop_->set_mask(w.id, mask);
        }
    }

    void unwatch(int fd) {
        const auto found = watched_.find(fd);
        if (found == watched_.end()) return;
        if (loop_ != nullptr && found->second.id != 0) loop_->remove_descriptor(found->second.id);
        // The entry must go with the descriptor: the system may give its number to the next
        // connection, which watch would otherwise take for one already registered.
        watched_.erase(found);
    }

    int on_event(lws* wsi, lws_callback_reasons reason, void* in) {
        switch (reason) {
            case LWS_CALLBACK_ADD_POLL_FD:
            case LWS_CALLBACK_CHANGE_MODE_POLL_FD: {
                const auto* args = static_cast<const lws_pollargs*>(in);
                watch(args->fd, static_cast<short>(args->events));
                return 0;
            }
            case LWS_CALLBACK_DEL_POLL_FD:
                unwatch(static_cast<const lws_pollargs*>(in)->fd);
                return 0;
            case LWS_CALLBACK_HTTP:
                // Nothing is served yet but what is asked for by name, and nothing is.
                if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr) != 0) return -1;
                // Nonzero here means the connection cannot carry another request, and -1 has the
                // library close it.
                return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
            default:
                return 0;
        }
    }

    static int callback(lws* wsi, lws_callback_reasons reason, void* /*user*/, void* in, size_t /*len*/) {
        lws_context* context = lws_get_context(wsi);
        auto* self = context != nullptr ? static_cast<WebHost*>(lws_context_user(context)) : nullptr;
        return self != nullptr ? self->on_event(wsi, reason, in) : 0;
    }

    Host& host_;
    lws_context* context_ = nullptr;
    std::string iface_;
    std::string bound_;
    std::map<int, Watch> watched_;
    EventLoop* loop_ = nullptr;
    EventLoop::Id tick_ = 0;
    EventLoop::Id after_ = 0;
};

}  // namespace

int run_web_host(const SimOptions& o) {
    Host host(o);
    if (auto error = host.open()) return cannot_run(*error);
    const std::optional<ListenAddress> where = parse_listen_address(o.web);
    if (!where) return cannot_run("--web " + o.web + ": expected ADDR:PORT");
    WebHost front(host);
    if (auto error = front.open(*where)) return cannot_run(*error);
    host.warn_of_interrupted_redemptions();
    std::printf("marrick-sim: Marrick BBS web terminal on http://%s with %d nodes\n", front.bound_address().c_str(),
                o.nodes);
    // Standard output is buffered when it is no terminal, so without the flush a script waiting
    // for the address might not see it until the host ends.
    std::fflush(stdout);
    host.log().write(host.now(), 0, "web: listening on " + front.bound_address() + " with " + std::to_string(o.nodes) + " nodes");
    const HostEnd end = host.run(&front, nullptr, std::chrono::seconds(10));
    switch (end.end) {
        case LoopEnd::Failed:
            return cannot_run(end.failure);
        case LoopEnd::StrictFault:
            return kExitStrictFault;
        default:
            return kExitInterrupted;
    }
}

}  // namespace sim
