// The sysop's console (--console): an HTTP listener of its own beside the callers' (never on
// --web's port), on the library plumbing the browser terminal uses (web_library.h), served by the
// host's one loop. It serves the console's page from web/console/ and its JSON under
// /console/api/, to the sysops sysops.dat names (console_accounts.h) once they log in with their
// account's password, through the host's login limits like any login.
//
// A session is a cookie (console_sessions.h); every request that changes anything is a POST
// that carries the session's CSRF token in X-CSRF-Token, and is a line in the activity log
// naming the sysop. The Host and Origin rules are the browser terminal's (421 for a Host the host
// does not serve; 403 for a page of another site). Every input is bounded: the library's header
// pool, bodies (json::kFlatBodyMax), query arguments, logins waiting on a hash, sessions, and the
// activity streams with what each may hold unsent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/base/event_loop.h"
#include "sim/base/time_source.h"
#include "sim/fronts/console_jobs.h"
#include "sim/fronts/web_library.h"
#include "sim/host/console_data.h"
#include "sim/host/console_sessions.h"
#include "sim/host/gate.h"
#include "sim/host/options.h"
#include "sim/machine/activity_log.h"
#include "sim/machine/user_store.h"

struct lws;

namespace sim {

// A node as the console shows it; an empty seat has only its number.
struct ConsoleNode {
    int node = 0;
    std::optional<std::string> caller;
    std::optional<std::string> front;
    std::optional<std::string> address;
    std::optional<int64_t> since;         // machine micros
    std::optional<int64_t> idle_seconds;  // since the caller's last key
    std::optional<std::string> activity;  // the port table's word for what the node runs
};

// What the host counts for /console/metrics.
struct ConsoleFigures {
    uint64_t calls = 0;          // logins that took a seat since the host started
    uint64_t failed_logins = 0;  // every front's and the console's
    uint64_t refused_calls = 0;  // connections and logins the gate or the seats turned away
    int nodes = 0;
    int nodes_in_use = 0;
};

// What the console asks of the host it serves, on the host's thread.
class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;
    virtual int64_t machine_now() const = 0;
    // A password try for `name` from `address`, through the host's login limits, answered
    // through ConsoleFront::login_answered(`try_id`, ...).
    virtual void verify_sysop(uint64_t try_id, const std::string& name, std::string password,
                              const std::string& address) = 0;
    // A login refused after its password was checked (no sysop, a locked account).
    virtual void console_login_failed(const std::string& address, const std::string& name) = 0;
    virtual std::vector<ConsoleNode> nodes() = 0;
    virtual int calls_today() = 0;
    // Hangs up the caller on `node` as a dropped line would; whose call it was, or nothing.
    virtual std::optional<std::string> hang_up(int node) = 0;
    virtual ConsoleFigures figures() = 0;
    virtual const UserFile& user_file() = 0;
    virtual void log(const std::string& text) = 0;
};

class ConsoleFront {
public:
    ConsoleFront(const TimeSource& time, const SimOptions& options, Gate& gate, ActivityLog& log);
    ~ConsoleFront();
    ConsoleFront(const ConsoleFront&) = delete;
    ConsoleFront& operator=(const ConsoleFront&) = delete;

    // Binds where --console says; the reason when it cannot.
    std::optional<std::string> open();
    const std::string& bound_address() const { return library_.bound_address(); }

    void attach(EventLoop& loop, ConsoleHost& host);
    void detach();

    // The host's answer to a verify_sysop: whether the password was the account's, and the
    // account's name as filed.
    void login_answered(uint64_t try_id, bool matched, const std::string& filed_name);

    struct Exchange;

private:
    struct Reply {
        unsigned status = 200;
        std::string type = "application/json; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool stream = false;  // the body follows as the activity log grows
    };

    int on_event(lws* wsi, int reason, void* in, size_t len);
    int begin_request(lws* wsi, Exchange& x);
    void route(lws* wsi, Exchange& x);
    void route_post(lws* wsi, Exchange& x);
    void respond(lws* wsi, Exchange& x, Reply reply);
    void respond_error(lws* wsi, Exchange& x, unsigned status, const std::string& message);
    int writeable(lws* wsi, Exchange& x);
    int serve_file(lws* wsi, Exchange& x, const std::string& name);
    Reply page(unsigned status);
    Reply nodes_reply();
    Reply accounts_reply();
    // The job's id, or 0 when it was refused (and answered so).
    uint64_t ask_files(lws* wsi, Exchange& x, ConsoleJobs::Job job);
    void take_answers();
    void change_lock(lws* wsi, Exchange& x, bool lock);
    void open_stream(lws* wsi, Exchange& x);
    void line_logged(const std::string& line);
    void sweep();
    std::string users_path() const;

    const TimeSource& time_;
    const SimOptions& options_;
    ActivityLog& activity_;
    WebLibrary library_;
    ServedNames served_;
    RefusalTally refusals_;
    ConsoleSessions sessions_;
    ConsoleBbs bbs_;
    std::string page_folder_;
    std::string sysops_path_;
    std::string locks_path_;
    EventLoop* loop_ = nullptr;
    EventLoop::Id sweep_ = 0;
    ConsoleHost* host_ = nullptr;
    std::map<lws*, std::unique_ptr<Exchange>> exchanges_;
    // Logins waiting on their hash, by try: the connection that asked, and its counted address.
    struct WaitingLogin {
        lws* wsi = nullptr;
        std::string address;
    };
    std::map<uint64_t, WaitingLogin> logins_;
    size_t most_logins_waiting_;
    uint64_t last_try_ = 0;
    ConsoleJobs jobs_;
    EventLoop::Id jobs_id_ = 0;
    // Answers of the files under way, by job: the connection that asked.
    std::map<uint64_t, lws*> answers_;
    // The metrics' job under way (0: none), and the connections that asked since it began.
    uint64_t metrics_job_ = 0;
    std::vector<lws*> metrics_askers_;
    uint64_t last_job_ = 0;
    // The connections that follow the activity log.
    std::vector<lws*> streams_;
};

}  // namespace sim
