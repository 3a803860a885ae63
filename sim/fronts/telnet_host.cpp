#include "sim/fronts/telnet_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "wire/host_contract.h"
#include "sim/machine/activity_log.h"
#include "sim/base/event_loop.h"
#include "sim/host/connect_tally.h"
#include "sim/host/gate.h"
#include "sim/host/host_setup.h"
#include "sim/host/login_desk.h"
#include "sim/machine/machine.h"
#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/host/password_worker.h"
#include "sim/host/seats.h"
#include "sim/fronts/ssh_front.h"
#include "sim/host/ssh_key_file.h"
#include "sim/fronts/network_caller.h"
#include "sim/fronts/telnet_listener.h"
#include "sim/fronts/web_front.h"
#include "sim/host/console_accounts.h"
#include "sim/fronts/console_front.h"
#include "sim/machine/machine_clock.h"
#include "sim/machine/user_store.h"
#include "sim/host/who_board.h"

namespace sim {

namespace {

int cannot_run(const std::string& why) {
    std::fprintf(stderr, "marrick-sim: %s\n", why.c_str());
    return kExitCannotRun;
}

// "1 caller", "2 callers": the stop's line is read by a sysop.
std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A caller that does not take the host's last words within this long is cut off, so that its
// node is free again.
constexpr std::chrono::seconds kClosingPatience{10};

// How long the listener rests when no descriptor is left for a new caller.
constexpr std::chrono::seconds kListenerRest{1};

// The idle warning comes a minute before the disconnect, or halfway for a shorter limit.
int64_t warning_lead(int64_t limit) { return std::min<int64_t>(60 * kMicrosPerSecond, limit / 2); }

// A caller still logging in is on no node: what it would do at one (a hang-up, a typed line) is
// nobody's, as its login dialogue never asks for it.
class NoLine : public CallerLine {
public:
    bool type_line(const std::string&) override { return false; }
    void hang_up() override {}
    void send_terminate() override {}
    void advance_clock(int64_t) override {}
    bool door_waits_for_line() const override { return false; }
    bool door_waits_for_caller() const override { return false; }
    void echo(std::string_view) override {}
    void send_to_port(std::string_view) override {}
};

// The line of a seated caller whom the console hangs up: the door sees carrier lost, as at a
// dropped line.
class HangUpLine : public NoLine {
public:
    HangUpLine(Machine& machine, int node) : machine_(machine), node_(node) {}
    void hang_up() override { machine_.hang_up(node_); }

private:
    Machine& machine_;
    int node_;
};

class TelnetHost : public NetworkCallerHost, public LoopFront, public ConsoleHost {
public:
    TelnetHost(Host& host, Gate& gate, TelnetListener* listener, SshFront* ssh, WebFront* web, ConsoleFront* console,
               PasswordWorker& worker)
        : host_(host),
          gate_(gate),
          options_(host.options()),
          machine_(host.machine()),
          time_(host.time()),
          listener_(listener),
          ssh_(ssh),
          web_(web),
          console_(console),
          who_(options_.dir, options_.nodes, fronts_listening(options_, listener, ssh, web)),
          seats_(machine_, options_.nodes, options_.per_address),
          desk_(host, worker) {
        machine_.on_task_end([this](const Task& task) { door_ended(task); });
        publish();
        // On file before the host says it listens.
        who_.flush();
    }

    ~TelnetHost() override {
        // The host's nodes let go of the callers before their owner does.
        for (const auto& [call, seat] : seats_.all()) host_.disconnect(seat.node);
    }

    // ---- NetworkCallerHost --------------------------------------------------------------------

    int64_t machine_now() const override { return host_.now(); }

    bool name_taken(std::string_view name) override { return desk_.name_taken(name); }

    void verify(int call, const std::string& name, std::string password) override {
        PasswordJob job;
        job.call = call;
        job.serial = serial_of(call);
        job.address = address_at(call);
        job.typed = name;
        if (auto error = desk_.verify(std::move(job), std::move(password), LoginDesk::NameAs::Filed, machine_now())) {
            machine_.note(node_of(call), caller_tag(call) + ": " + *error);
        }
    }

    void register_account(int call, const std::string& name, std::string password) override {
        PasswordJob job;
        job.call = call;
        job.serial = serial_of(call);
        job.registering = true;
        job.name = name;
        desk_.hash(std::move(job), std::move(password));
    }

    // The login succeeded: the caller takes the lowest free node, or is told why not. A node is
    // a seat for a logged-in caller, so connections that never log in hold none.
    std::optional<std::string> take_seat(int call, const std::string& typed_name) override {
        const auto found = callers_.find(call);
        if (found == callers_.end()) return std::string();
        Connection& c = found->second;
        const std::string tag = c.caller->tag();
        const std::string name = filed_name(typed_name);
        // The sysop's lock holds on every front; a list that cannot be read locks everyone out
        // rather than let a locked account in.
        std::string error;
        if (listed_in(locks_path_for(host_.users_path()), name, error).value_or(true)) {
            if (!error.empty()) machine_.note(0, tag + ": " + error);
            log_node(0, tag + ": login refused for " + name + ": the account is locked");
            ++refused_calls_;
            return std::string("\r\nThis account is locked. Goodbye.\r\n");
        }
        const auto holds_name = [this](int other, const std::string& wanted) {
            const NetworkCaller* o = caller_at(other);
            return o != nullptr && o->phase() == NetworkCaller::Phase::Door && names_equal_folded(o->user(), wanted);
        };
        if (std::optional<SeatRefusal> refusal =
                seats_.take(call, name, stopping_, tag, c.caller->peer(), c.address, holds_name)) {
            note_refusal(*refusal);
            return refusal->text;
        }
        const int node = seats_.node_of(call);
        gate_.logged_in(c.ticket);
        count_call();
        // From here the host's node reads the caller, as it reads every seated caller.
        if (c.input_id != 0) loop_->remove_descriptor(c.input_id);
        c.input_id = 0;
        host_.connect(node, *c.caller, c.caller->screen());
        c.caller->tell("You are on node " + std::to_string(node) + " of " + std::to_string(options_.nodes) + ".\r\n");
        publish();
        return std::nullopt;
    }

    void login_failed(int call, const std::string& name) override {
        count_failure(node_of(call), caller_tag(call), address_at(call), name);
    }

    // One failed login from `address` for `name`, whichever front it came by: the tallies are
    // the host's, so guesses by telnet and by SSH slow each other's answers alike.
    void count_failure(int node, const std::string& front, const std::string& address, const std::string& name) {
        ++failed_logins_;
        if (auto line = desk_.count_failure(front, address, name, machine_now())) log_node(node, *line);
    }

    void window_changed(int call, uint16_t rows) override {
        if (const int node = node_of(call)) host_.window_changed(node, rows);
    }

    bool may_register(int call) override { return desk_.may_register(address_at(call), machine_now()); }

    void logged_in(int call, const std::string& typed_name) override {
        NetworkCaller* caller = caller_at(call);
        const int node = node_of(call);
        if (caller == nullptr || node == 0) return;
        const std::string name = filed_name(typed_name);
        CallerFacts facts{name, caller->window_rows(), caller->terminal_type(), callers_.at(call).peer_address};
        if (auto error = host_.log_on(node, facts)) {
            machine_.note(node, caller->tag() + ": " + *error);
            caller->close_with("Sorry, your account cannot be set up just now. Goodbye.\r\n");
            return;
        }
        const std::string& key = callers_.at(call).key_fingerprint;
        log_node(node, caller->tag() + ": login " + name + (key.empty() ? "" : " by key " + key));
        caller->door_starting();
        uint16_t task = 0;
        if (auto error = host_.start_door(node, task, Machine::StartWait::InBackground)) {
            machine_.note(node, caller->tag() + ": the door cannot be started: " + *error);
            caller->close_with("Sorry, the door cannot be started just now. Goodbye.\r\n");
            return;
        }
        callers_.at(call).in_door = true;
        log_node(node, "door started: " + host_.door().program + " (task " + std::to_string(task) + ")");
        publish();
    }

    void log(int call, const std::string& text) override { log_node(node_of(call), text); }
    void log_node(int node, const std::string& text) { host_.log().write(machine_now(), node, text); }

    // The host's last line of a stop.
    void log_stop() {
        log_node(0, "stopping: " + counted(stop_.told, "caller", "callers") + " told, " +
                        counted(stop_.ended, "door", "doors") + " ended, " + std::to_string(stop_.signalled) +
                        " signalled");
    }

    // ---- ConsoleHost ------------------------------------------------------------------------

    void verify_sysop(uint64_t try_id, const std::string& name, std::string password,
                      const std::string& address) override {
        PasswordJob job;
        job.console_try = try_id;
        job.address = counted_address(address);
        job.typed = name;
        if (auto error = desk_.verify(std::move(job), std::move(password), LoginDesk::NameAs::Filed, machine_now())) {
            machine_.note(0, "console: " + *error);
        }
    }

    void console_login_failed(const std::string& address, const std::string& name) override {
        count_failure(0, "console", counted_address(address), name);
    }

    std::vector<ConsoleNode> nodes() override {
        std::vector<ConsoleNode> out;
        const int64_t now = machine_now();
        for (int node = 1; node <= options_.nodes; ++node) {
            ConsoleNode n;
            n.node = node;
            const int call = seats_.call_on(node);
            if (const NetworkCaller* caller = caller_at(call)) {
                n.caller = caller->user();
                n.front = caller->tag();
                n.address = callers_.at(call).peer_address;
                n.since = caller->connected_at();
                n.idle_seconds = std::max<int64_t>(0, (now - caller->last_key_at()) / kMicrosPerSecond);
                const std::string activity =
                    text_field(host_.region().port_entry(node) + contract::kPortActivity, contract::kPortActivitySize);
                if (!activity.empty()) n.activity = activity;
            }
            out.push_back(std::move(n));
        }
        return out;
    }

    int calls_today() override {
        roll_calls_today();
        return calls_today_;
    }

    std::optional<std::string> hang_up(int node) override {
        NetworkCaller* caller = caller_at(seats_.call_on(node));
        if (caller == nullptr || caller->gone()) return std::nullopt;
        const std::string name = caller->user();
        HangUpLine line(machine_, node);
        caller->hang_up(line);
        return name;
    }

    ConsoleFigures figures() override {
        ConsoleFigures f;
        f.calls = calls_;
        f.failed_logins = failed_logins_;
        f.refused_calls = refused_calls_ + gate_.refused();
        f.nodes = options_.nodes;
        f.nodes_in_use = static_cast<int>(seats_.all().size());
        return f;
    }

    const UserFile& user_file() override { return host_.users(); }

    void log(const std::string& text) override { log_node(0, text); }

    // ---- On the event loop -------------------------------------------------------------------

    // Whether the host goes on when no door is left; `stopping`: a stop signal has come.
    bool keeps_running(bool stopping) override {
        if (stopping && !stopping_) {
            stopping_ = true;
            for (auto& [call, c] : callers_) c.caller->close_with(Seats::shutting_down_text());
            stop_.told = callers_.size();
        }
        return !stopping_ || !callers_.empty();
    }

    // The listener, the password worker and the timers; each caller's screen is registered as
    // it comes.
    void detach() override {
        for (auto& [call, c] : callers_) {
            c.output.reset();
            if (c.input_id != 0 && loop_ != nullptr) loop_->remove_descriptor(c.input_id);
            c.input_id = 0;
        }
        if (web_ != nullptr) web_->detach();
        if (console_ != nullptr) console_->detach();
        loop_ = nullptr;
    }

    void attach(EventLoop& loop) override {
        loop_ = &loop;
        // A door that ended since the last round closed its caller's connection outside the
        // loop: that node is free before a new call is taken, or a caller who saw the close and
        // called straight back could find every node busy.
        if (listener_ != nullptr) {
            listener_id_ = loop.add_descriptor(listener_->fd(), 0, [this](short revents) {
                reap();
                if ((revents & POLLIN) != 0) accept_callers();
            });
        }
        if (ssh_ != nullptr) {
            loop.add_descriptor(ssh_->ready_fd(), POLLIN, [this](short revents) {
                reap();
                if ((revents & POLLIN) != 0) {
                    accept_ssh_callers();
                    check_ssh_passwords();
                    // After the calls: a change that came before its call was taken finds it.
                    resize_ssh_callers();
                    for (const std::string& note : ssh_->take_notes()) machine_.note(0, "ssh: " + note);
                }
            });
        }
        if (web_ != nullptr) {
            web_->attach(loop, [this](std::unique_ptr<CallerTransport> call, const Peer& peer, uint64_t ticket,
                                      uint16_t rows) {
                reap();
                NetworkCallerSettings settings = caller_settings();
                settings.plain = true;
                settings.force_utf8 = true;  // a browser's terminal is UTF-8
                settings.rows = rows;
                settings.tag = "web";
                // The front keeps the connection's ticket: it ends with the WebSocket.
                const int id = take_call(std::move(call), peer, ticket, settings, false);
                if (id == 0) return WebFront::OnResize();
                // A resize that comes after its caller has gone is nobody's.
                return WebFront::OnResize([this, id](uint16_t now_rows) {
                    if (NetworkCaller* caller = caller_at(id)) caller->window_resized(now_rows);
                });
            }, [this](const std::string& text) { log(0, "web: " + text); });
        }
        if (console_ != nullptr) console_->attach(loop, *this);
        if (!desk_.jobs().lost()) {
            hasher_id_ = loop.add_descriptor(desk_.jobs().fd(), POLLIN, [this](short) {
                desk_.jobs().take_results();
                hasher_checked();
            });
        }
        // Its work is done after every poll: the timer only wakes the loop for it.
        timer_id_ = loop.add_timer([] {});
        loop.before_poll([this] {
            take_handed_input();
            const RealClock::time_point now = time_.now();
            if (listener_ != nullptr) {
                loop_->set_mask(listener_id_,
                                static_cast<short>(!stopping_ && now >= listener_rests_until_ ? POLLIN : 0));
            }
            if (hasher_id_ != 0) {
                loop_->set_mask(hasher_id_, static_cast<short>(POLLIN | (desk_.jobs().wants_write() ? POLLOUT : 0)));
            }
            const std::optional<std::chrono::microseconds> next = next_timer();
            loop_->set_timer(timer_id_, next ? std::optional<RealClock::time_point>(now + *next) : std::nullopt);
        });
        loop.after_poll([this] {
            // A hasher found gone as a job was handed over is told here, not at its next poll.
            hasher_checked();
            answer_due();
            step_unseated();
            for (const Gate::Note& note : gate_.take_notes()) machine_.note_repeating(0, note.key, note.text);
            reap();
        });
    }

    std::optional<std::chrono::microseconds> next_timer() {
        std::optional<std::chrono::microseconds> soonest;
        const auto consider = [&soonest](std::chrono::microseconds left) {
            if (!soonest || left < *soonest) soonest = left;
        };
        const RealClock::time_point now = time_.now();
        if (listener_rests_until_ > now) {
            consider(std::chrono::duration_cast<std::chrono::microseconds>(listener_rests_until_ - now));
        }
        if (const std::optional<int64_t> due = desk_.jobs().next_due()) consider(host_.clock().real_until(*due, now));
        for (auto& [call, c] : callers_) {
            // A caller gone is seen to at once, so its node is free for the next; while its door
            // still runs, the door's end wakes the loop (asking for a wake-up now would spin).
            const int node = seats_.node_of(call);
            const Node* n = node != 0 ? machine_.node(node) : nullptr;
            if (c.caller->gone() && (n == nullptr || !n->task)) consider(std::chrono::microseconds(0));
            if (c.caller->input_waiting() && !screen_full(call, c)) consider(std::chrono::microseconds(0));
            if (c.caller->phase() == NetworkCaller::Phase::Closing) {
                if (!c.closing_since) c.closing_since = now;
                consider(std::max(std::chrono::microseconds(0), std::chrono::duration_cast<std::chrono::microseconds>(
                                                                    *c.closing_since + kClosingPatience - now)));
            }
            if (const std::optional<int64_t> due = c.caller->next_deadline()) {
                consider(host_.clock().real_until(*due, now));
            }
        }
        return soonest;
    }

private:
    // A caller with a full screen is not read from until it takes its output, as the loop does
    // with a socket's (door_supervisor.cpp); its end is still seen.
    struct Connection;
    bool screen_full(int call, const Connection& c) {
        const int node = seats_.node_of(call);
        if (node == 0) return c.caller->screen().backlog() >= kMaxScreenBacklog;
        const Node* n = machine_.node(node);
        return n != nullptr && n->screen != nullptr && n->screen->backlog() >= kMaxScreenBacklog;
    }

    // What fronts on the host's own thread handed over since the last round: the caller reads it
    // as it would read its socket, a few reads a round (by its node once it is seated).
    void take_handed_input() {
        constexpr int kReadsPerRound = 16;
        for (auto& [call, c] : callers_) {
            const int node = seats_.node_of(call);
            for (int i = 0; i < kReadsPerRound && c.caller->input_waiting() && !screen_full(call, c); ++i) {
                if (node != 0) {
                    machine_.read_caller_input(node);
                } else {
                    c.caller->read_input(no_line_);
                }
            }
        }
    }

    struct Connection {
        // The caller's one owner; the host's node borrows it from its seat to the disconnect.
        std::unique_ptr<NetworkCaller> caller;
        uint64_t serial = 0;
        uint64_t ticket = 0;       // the gate's, for the connection
        bool owns_ticket = false;  // the host ends the ticket (telnet's), else its front does
        EventLoop::Id input_id = 0;  // the caller's input, read by the host until it is seated
        bool in_door = false;
        std::optional<RealClock::time_point> closing_since;
        std::string peer_address;  // the caller's, without its port
        std::string address;       // as the host counts callers (an IPv6 caller by its /64)
        uint64_t ssh_id = 0;  // an SSH caller's connection, which its window changes name
        std::string key_fingerprint;  // the key that logged an SSH caller in
        bool told = true;  // its connect was told line by line (ConnectTally)
        // Its screen on the loop; after the caller, so that it goes first.
        std::unique_ptr<OutputWatch> output;
    };
    std::string address_at(int call) const {
        const auto found = callers_.find(call);
        return found == callers_.end() ? std::string() : found->second.address;
    }

    NetworkCaller* caller_at(int call) {
        const auto found = callers_.find(call);
        return found == callers_.end() ? nullptr : found->second.caller.get();
    }
    uint64_t serial_of(int call) const {
        const auto found = callers_.find(call);
        return found == callers_.end() ? 0 : found->second.serial;
    }
    // The caller's node; 0 before its seat (the host's own lines are on node 0 too).
    int node_of(int call) const { return seats_.node_of(call); }

    std::string filed_name(const std::string& typed) { return desk_.filed_name(typed); }

    // The machine's date, for the calls of its day.
    std::string machine_day() const {
        const CivilTime t = micros_to_civil(host_.now());
        return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day);
    }
    void roll_calls_today() {
        const std::string day = machine_day();
        if (day != calls_day_) {
            calls_day_ = day;
            calls_today_ = 0;
        }
    }
    void count_call() {
        ++calls_;
        roll_calls_today();
        ++calls_today_;
    }

    // A refusal's line, if it has one, on node 0: the caller it refused holds no node.
    void note_refusal(const SeatRefusal& refusal) {
        ++refused_calls_;
        if (refusal.line.empty()) return;
        if (refusal.repeating_key.empty()) {
            log_node(0, refusal.line);
        } else {
            machine_.note_repeating(0, refusal.repeating_key, refusal.line);
        }
    }

    NetworkCallerSettings caller_settings() const {
        NetworkCallerSettings settings;
        settings.login_limit = static_cast<int64_t>(options_.login_seconds) * kMicrosPerSecond;
        settings.idle_limit = static_cast<int64_t>(options_.idle_minutes) * 60 * kMicrosPerSecond;
        settings.idle_warning_after = settings.idle_limit - warning_lead(settings.idle_limit);
        settings.force_utf8 = options_.utf8;
        return settings;
    }

    void accept_callers() {
        for (;;) {
            std::optional<Accepted> call = listener_->accept_one();
            if (!call) {
                if (listener_->out_of_descriptors()) {
                    if (gate_.out_of_descriptors(Front::Telnet)) {
                        log_node(0, "telnet: no descriptor left for a new caller; the listener rests a second at a time");
                    }
                    listener_rests_until_ = time_.now() + kListenerRest;
                }
                return;
            }
            gate_.accepted(Front::Telnet);
            const Gate::Entry entry = gate_.admit(Front::Telnet, call->peer);
            if (entry.ticket == 0) {
                refuse_socket(call->fd, "\r\nToo many calls are logging in just now. Please call again later.\r\n");
                machine_.note_repeating(0, "telnet: refused for " + std::string(entry.bound),
                                        "telnet: a call from " + call->peer.text() + " refused: " + entry.refusal);
                continue;
            }
            take_call(std::make_unique<SocketTransport>(call->fd), call->peer, entry.ticket, caller_settings(), true);
        }
    }

    // A connection the gate refused, before it is anyone's caller.
    static void refuse_socket(int fd, const std::string& text) {
        send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }

    // A caller by telnet or the browser, admitted by the gate: its login dialogue, or the host's
    // refusal and the connection closed when every node is held by a logged-in caller or its
    // address holds its share of the nodes already. The call's number; 0: refused.
    // `owns_ticket`: the host ends the gate's ticket with the call (else its front does).
    int take_call(std::unique_ptr<CallerTransport> transport, const Peer& peer, uint64_t ticket,
                  const NetworkCallerSettings& settings, bool owns_ticket) {
        const std::string& front = settings.tag;
        if (std::optional<SeatRefusal> refusal =
                seats_.refusal_at_connect(stopping_, front, peer.text(), peer.counted())) {
            note_refusal(*refusal);
            if (owns_ticket) gate_.leave(ticket);
            // A refusal is what the transport takes of it at once, and the end.
            transport->output().write(refusal->text);
            transport->shut();
            return 0;
        }
        NetworkCaller& caller = open_call(std::move(transport), peer, ticket, settings, owns_ticket);
        caller.begin(greeting() + "Type NEW as your user name to register.\r\n\r\n");
        return caller.call();
    }

    // Callers whose login and terminal their SSH worker settled: the same seats and bounds as
    // telnet's, then the host's log-on at once. The SSH front keeps the gate's ticket.
    void accept_ssh_callers() {
        for (SshCall& call : ssh_->take_calls()) {
            if (stopping_) {
                refuse_socket(call.fd, Seats::shutting_down_text());
                continue;
            }
            NetworkCallerSettings settings = caller_settings();
            settings.plain = true;
            settings.terminal = call.terminal;
            settings.rows = call.rows;
            settings.tag = "ssh";
            NetworkCaller& caller =
                open_call(std::make_unique<SocketTransport>(call.fd), call.peer, call.ticket, settings, false);
            Connection& c = callers_.at(caller.call());
            c.ssh_id = call.id;
            c.key_fingerprint = call.key_fingerprint;
            if (call.registering) {
                caller.begin_registering(greeting());
            } else {
                caller.begin_logged_in(greeting(), filed_name(call.name));
            }
        }
    }

    // Passwords SSH workers wait on: checked as a telnet caller's are, on the hashing workers,
    // with the answer held back after failures from the address or for the name.
    void check_ssh_passwords() {
        for (SshPasswordCheck& check : ssh_->take_password_checks()) {
            const std::string address = check.peer.counted();
            // Nothing is looked up for an empty password, for a known name or not alike.
            if (stopping_ || check.password.empty()) {
                wipe(check.password);
                ssh_refused(check.peer.text(), address, check.name);
                ssh_->answer_password(check.ticket, SshFront::Verdict::Refused);
                continue;
            }
            PasswordJob job;
            job.ssh_ticket = check.ticket;
            job.peer = check.peer.text();
            job.address = address;
            job.typed = check.name;
            if (auto error = desk_.verify(std::move(job), std::move(check.password), LoginDesk::NameAs::Typed,
                                          machine_now())) {
                machine_.note(0, "ssh: " + *error);
            }
        }
    }

    // Before a node: the refusal is the host's, on node 0.
    void ssh_refused(const std::string& peer, const std::string& address, const std::string& name) {
        log_node(0, "ssh: login refused for a call from " + peer);
        count_failure(0, "ssh", address, name);
    }

    void resize_ssh_callers() {
        for (const SshResize& resize : ssh_->take_resizes()) {
            for (auto& [call, c] : callers_) {
                if (c.ssh_id == resize.id && resize.rows != 0) c.caller->window_resized(resize.rows);
            }
        }
    }

    // Before the login, so it names no node: the caller is told its node once seated.
    std::string greeting() const {
        return "\r\nMarrick BBS " + options_.host.host_version + ", " + std::to_string(options_.nodes) +
               (options_.nodes == 1 ? " node" : " nodes") + ".\r\n";
    }

    // A new call, served by the host until its login succeeds (then by its node).
    NetworkCaller& open_call(std::unique_ptr<CallerTransport> transport, const Peer& peer, uint64_t ticket,
                             const NetworkCallerSettings& settings, bool owns_ticket) {
        const int id = next_call();
        Connection& c = callers_[id];
        c.caller = std::make_unique<NetworkCaller>(id, std::move(transport), peer.text(), *this, settings);
        c.serial = ++last_serial_;
        c.ticket = ticket;
        c.owns_ticket = owns_ticket;
        c.peer_address = peer.address;
        c.address = peer.counted();
        c.output = std::make_unique<OutputWatch>(*loop_, c.caller->output());
        c.input_id = loop_->add_descriptor(c.caller->input_fd(), POLLIN, [this, id](short) {
            if (NetworkCaller* caller = caller_at(id)) caller->read_input(no_line_);
        });
        c.told = connects_.tell(c.address, machine_.now());
        if (c.told) {
            log_node(0, settings.tag + ": connect from " + peer.text());
        } else {
            machine_.note_repeating(0, settings.tag + ": connections counted",
                                    settings.tag + ": connections past " + std::to_string(ConnectTally::kToldPerAddress) +
                                        " a minute from an address (the last from " + c.address +
                                        ") are counted, not told");
        }
        return *c.caller;
    }

    // A number for a new call that no call holds: the callers' map is their one owner, and a
    // number is the caller's name in every answer the host gives it later.
    int next_call() {
        do {
            last_call_ = last_call_ >= (1 << 30) ? 1 : last_call_ + 1;
        } while (callers_.count(last_call_) != 0);
        return last_call_;
    }

    // The callers not seated yet: their login's deadline, and whether to read them, are the
    // host's (a seated caller's are its node's).
    void step_unseated() {
        for (auto& [call, c] : callers_) {
            if (seats_.node_of(call) != 0 || c.input_id == 0) continue;
            c.caller->step(no_line_);
            // Output it has not taken yet holds its reading, as a seated caller's full screen does.
            const int fd = c.caller->input_fd();
            const bool full = c.caller->screen().backlog() >= kMaxScreenBacklog;
            loop_->set_descriptor(c.input_id, fd, static_cast<short>(fd < 0 ? 0 : full ? POLLRDHUP : POLLIN));
        }
    }

    std::string caller_tag(int call) {
        NetworkCaller* caller = caller_at(call);
        return caller != nullptr ? caller->tag() : "telnet";
    }

    // The results whose time has come, in the order they came.
    void answer_due() {
        for (PasswordAnswer& answer : desk_.jobs().take_due(machine_now())) answer_one(answer.job, answer.result);
    }

    // The hashing process has gone (killed, out of memory): the host says so once and refuses
    // every login from now on, each at once; a new one cannot be forked safely beside threads.
    void hasher_checked() {
        if (!desk_.jobs().lost() || hasher_id_ == 0) return;
        loop_->remove_descriptor(hasher_id_);
        hasher_id_ = 0;
        log_node(0, desk_.jobs().loss() + "; logins are refused until the host is started again");
    }

    void answer_one(const PasswordJob& job, PasswordWorker::Result& result) {
        if (result.lost) {
            // Nothing was checked: no failure is counted, and the caller is not kept waiting.
            if (job.ssh_ticket != 0) {
                log_node(0, "ssh: login refused for a call from " + job.peer + ": passwords cannot be checked");
                ssh_->answer_password(job.ssh_ticket, SshFront::Verdict::Unchecked);
                return;
            }
            NetworkCaller* caller = caller_at(job.call);
            if (caller == nullptr || serial_of(job.call) != job.serial) return;
            log(job.call, caller->tag() + ": login refused: passwords cannot be checked");
            caller->close_with(login_text::kCannotCheck);
            return;
        }
        // The next try from the address or for the name waits from here, and counts this one's
        // failure if it failed.
        if (!job.registering) desk_.answered(job);
        if (job.console_try != 0) {
            const bool matched = result.ok && job.known;
            if (!matched) count_failure(0, "console", job.address, job.typed);
            if (console_ != nullptr) console_->login_answered(job.console_try, matched, job.name);
            return;
        }
        if (job.ssh_ticket != 0) {
            const bool matched = result.ok && job.known;
            if (!matched) ssh_refused(job.peer, job.address, job.name);
            ssh_->answer_password(job.ssh_ticket,
                                  matched ? SshFront::Verdict::Matched : SshFront::Verdict::Refused);
            return;
        }
        NetworkCaller* caller = caller_at(job.call);
        // The caller who asked is gone; a new call is not answered in its place.
        if (caller == nullptr || serial_of(job.call) != job.serial) return;
        const int node = node_of(job.call);
        if (!job.registering) {
            caller->verified(result.ok && job.known, job.name);
            return;
        }
        if (!result.ok) {
            machine_.note(node, caller->tag() + ": a new account's password cannot be hashed: " + result.error);
            caller->registered(false, false);
            return;
        }
        const LoginDesk::FilingResult filing =
            desk_.file_account(job.name, result.hash, address_at(job.call), machine_now());
        switch (filing.outcome) {
            case LoginDesk::Filing::Filed:
                log(job.call, caller->tag() + ": new account " + job.name);
                caller->registered(true, false);
                break;
            case LoginDesk::Filing::NameTaken:
                caller->registered(false, true);
                break;
            case LoginDesk::Filing::Failed:
                machine_.note(node, caller->tag() + ": a new account cannot be filed: " + filing.error);
                caller->registered(false, false);
                break;
        }
    }

    void door_ended(const Task& task) {
        // A program the door started (services 15 and 22) ends within the call: the caller goes
        // back to the door, which runs on.
        if (task.started_by) return;
        const auto found = callers_.find(seats_.call_on(task.node));
        if (found == callers_.end()) return;
        Connection& c = found->second;
        if (task.start_failed) {
            // The caller is told as when the start fails at once; the host has said why.
            c.in_door = false;
            c.caller->close_with("Sorry, the door cannot be started just now. Goodbye.\r\n");
            publish();
            return;
        }
        if (stopping_) ++(task.kill_signal_sent != 0 ? stop_.signalled : stop_.ended);
        std::string how = "door ended with exit code " + std::to_string(task.end.code);
        if (task.end.signal != 0) how = "door ended by signal " + std::to_string(task.end.signal);
        log_node(task.node, how);
        // Logoff: the host keeps what the call changed in the caller's live record.
        if (auto error = host_.log_off(task.node)) machine_.note(task.node, "logoff save: " + *error);
        c.in_door = false;
        c.caller->door_ended();
        publish();
    }

    // Nodes whose caller has gone and whose door has ended are free again.
    void reap() {
        bool changed = false;
        const RealClock::time_point now = time_.now();
        for (auto it = callers_.begin(); it != callers_.end();) {
            const int call = it->first;
            const int node = seats_.node_of(call);
            // Nobody is left to take what the door sent: a door held on its full screen goes on,
            // and its next output finds the carrier lost.
            if (it->second.caller->gone()) it->second.caller->output().discard();
            // Its last words are out: the connection ends now, not at the patience's end.
            if (it->second.caller->phase() == NetworkCaller::Phase::Closing && !it->second.caller->output().wants_write()) {
                it->second.caller->drop();
            }
            if (it->second.closing_since && now >= *it->second.closing_since + kClosingPatience &&
                it->second.caller->phase() == NetworkCaller::Phase::Closing) {
                log(call, it->second.caller->tag() + ": the caller took nothing more; the connection is cut");
                it->second.caller->drop();
            }
            const Node* n = node != 0 ? machine_.node(node) : nullptr;
            if (it->second.caller->gone() && (n == nullptr || !n->task)) {
                if (it->second.told || node != 0) log(call, it->second.caller->tag() + ": connection closed");
                if (node != 0) host_.disconnect(node);
                seats_.leave(call);
                if (it->second.owns_ticket) gate_.leave(it->second.ticket);
                if (it->second.input_id != 0 && loop_ != nullptr) loop_->remove_descriptor(it->second.input_id);
                changed = changed || node != 0;
                it = callers_.erase(it);
            } else {
                ++it;
            }
        }
        if (changed) publish();
    }

    // Every front's address, so the sysop sees each way in.
    static std::vector<std::string> fronts_listening(const SimOptions& options, TelnetListener* listener, SshFront* ssh,
                                                     WebFront* web) {
        std::vector<std::string> fronts;
        if (listener != nullptr) fronts.push_back("telnet " + listener->bound_address());
        if (ssh != nullptr) fronts.push_back("ssh " + ssh->bound_address());
        if (web != nullptr) {
            fronts.push_back("web " + std::string(options.web_cert.empty() ? "http://" : "https://") + web->bound_address());
        }
        return fronts;
    }

    void publish() {
        std::vector<WhoEntry> seated;
        for (const auto& [call, seat] : seats_.all()) {
            const NetworkCaller* caller = caller_at(call);
            if (caller == nullptr) continue;
            WhoEntry e;
            e.node = seat.node;
            e.in_door = caller->phase() == NetworkCaller::Phase::Door;
            e.since_micros = caller->connected_at();
            e.from = caller->peer();
            e.front = caller->tag();
            e.name = caller->user();
            seated.push_back(e);
        }
        if (auto error = who_.post(std::move(seated))) machine_.note(0, "who file: " + *error);
    }

    Host& host_;
    Gate& gate_;
    const SimOptions& options_;
    Machine& machine_;
    const TimeSource& time_;
    TelnetListener* listener_;  // none when only SSH or browser callers are served
    SshFront* ssh_;             // none without --ssh
    WebFront* web_;             // none without --web
    ConsoleFront* console_;     // none without --console
    // What the console's metrics count since the host started, and the calls of the machine's day.
    uint64_t calls_ = 0;
    uint64_t failed_logins_ = 0;
    uint64_t refused_calls_ = 0;
    int calls_today_ = 0;
    std::string calls_day_;
    WhoBoardKeeper who_;
    std::map<int, Connection> callers_;
    Seats seats_;
    LoginDesk desk_;
    ConnectTally connects_;
    uint64_t last_serial_ = 0;
    int last_call_ = 0;
    NoLine no_line_;
    bool stopping_ = false;
    struct StopCounts {
        size_t told = 0;       // callers shown the host's goodbye
        size_t ended = 0;      // doors that ended by themselves after the stop
        size_t signalled = 0;  // doors the host had to signal
    } stop_;
    EventLoop* loop_ = nullptr;
    EventLoop::Id listener_id_ = 0;
    EventLoop::Id hasher_id_ = 0;
    EventLoop::Id timer_id_ = 0;
    RealClock::time_point listener_rests_until_{};
};

// A run that ends before it served anyone leaves the directory as it found it: no user file and
// no host key of its own making (the next start makes them as this one would have). Kept once
// every front is open.
class TakenBackUnlessServed {
public:
    TakenBackUnlessServed(Host& host, const HostKey& key) : host_(host), key_(key) {}
    ~TakenBackUnlessServed() {
        if (kept_) return;
        if (key_.made) unlink(key_.path.c_str());
        host_.take_back_unserved();
    }
    TakenBackUnlessServed(const TakenBackUnlessServed&) = delete;
    TakenBackUnlessServed& operator=(const TakenBackUnlessServed&) = delete;
    void keep() { kept_ = true; }

private:
    Host& host_;
    const HostKey& key_;
    bool kept_ = false;
};

}  // namespace

int run_telnet_host(const SimOptions& o) {
    // Every descriptor the system lets the host have: its callers' connections, its doors and
    // its files all come out of them, and the gate keeps the callers' share within them.
    // First of all, while the host has no thread, no caller's socket and nothing of its own to
    // copy: the hashing process holds none of it.
    PasswordWorker worker;
    if (auto error = worker.start()) return cannot_run(*error);
    const long descriptors = raise_descriptor_limit();
    Gate gate(gate_limits(o.nodes, o.per_address, o.login_seconds, descriptors));
    Host host(o);
    if (auto error = host.open()) return cannot_run(*error);
    HostKey key;
    TakenBackUnlessServed taken_back(host, key);
    {
        std::vector<PasswordEntry> entries;
        if (auto error = load_password_file(password_path_for(host.users_path()), entries)) {
            return cannot_run("bad password file: " + *error);
        }
    }
    std::unique_ptr<TelnetListener> listener;
    if (!o.listen.empty()) {
        const std::optional<ListenAddress> where = parse_listen_address(o.listen);
        if (!where) return cannot_run("--listen " + o.listen + ": expected ADDR:PORT");
        listener = std::make_unique<TelnetListener>();
        if (auto error = listener->open(*where)) return cannot_run(*error);
    }
    std::unique_ptr<SshFront> ssh;
    if (!o.ssh.empty()) {
        const std::optional<ListenAddress> where = parse_listen_address(o.ssh);
        if (!where) return cannot_run("--ssh " + o.ssh + ": expected ADDR:PORT");
        if (auto error = load_or_make_host_key(o.dir, key)) return cannot_run(*error);
        ssh = std::make_unique<SshFront>();
        if (auto error = ssh->open(*where, key, ssh_keys_path_for(host.users_path()), o.login_seconds, gate)) {
            return cannot_run(*error);
        }
    }
    std::unique_ptr<WebFront> web;
    if (!o.web.empty()) {
        web = std::make_unique<WebFront>(host.time(), o, gate);
        if (auto error = web->open()) return cannot_run(*error);
    }
    std::unique_ptr<ConsoleFront> console;
    if (!o.console.empty()) {
        console = std::make_unique<ConsoleFront>(host.time(), o, gate, host.log());
        if (auto error = console->open()) return cannot_run(*error);
    }
    taken_back.keep();

    host.warn_of_interrupted_redemptions();
    TelnetHost front(host, gate, listener.get(), ssh.get(), web.get(), console.get(), worker);
    if (listener) {
        // The log first: whoever waits for the line on standard output finds the log begun.
        host.log().write(host.now(), 0,
                         "telnet: listening on " + listener->bound_address() + " with " + std::to_string(o.nodes) +
                             " nodes");
        std::printf("marrick-sim: Marrick BBS listening on %s with %d nodes\n", listener->bound_address().c_str(),
                    o.nodes);
    }
    if (ssh) {
        host.log().write(host.now(), 0,
                         "ssh: listening on " + ssh->bound_address() + " with " + std::to_string(o.nodes) +
                             " nodes; host key " + key.fingerprint);
        std::printf("marrick-sim: Marrick BBS taking SSH callers on %s with %d nodes, host key %s\n",
                    ssh->bound_address().c_str(), o.nodes, key.fingerprint.c_str());
        ssh->start();
    }
    if (web) {
        host.log().write(host.now(), 0,
                         "web: listening on " + web->bound_address() + " with " + std::to_string(o.nodes) + " nodes");
        std::printf("marrick-sim: Marrick BBS web terminal on %s://%s with %d nodes\n",
                    o.web_cert.empty() ? "http" : "https", web->bound_address().c_str(), o.nodes);
    }
    if (console) {
        const std::string url = std::string(o.web_cert.empty() ? "http://" : "https://") + console->bound_address() + "/console/";
        host.log().write(host.now(), 0, "console: the sysop's console on " + url);
        std::printf("marrick-sim: Marrick BBS sysop's console on %s\n", url.c_str());
    }
    std::fflush(stdout);
    // A stop asks the doors first, as a hang-up does, so that no code is left half recorded.
    const HostEnd end = host.run(&front, nullptr, std::chrono::seconds(10));
    if (ssh) ssh->stop();
    if (end.end == LoopEnd::Stopped) front.log_stop();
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
