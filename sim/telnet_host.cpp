#include "sim/telnet_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "host/host_contract.h"
#include "platform/link_protocol.h"
#include "sim/activity_log.h"
#include "sim/door_supervisor.h"
#include "sim/event_loop.h"
#include "sim/held_files.h"
#include "sim/login_limits.h"
#include "sim/interrupted_redemptions.h"
#include "sim/machine.h"
#include "sim/password_file.h"
#include "sim/password_hash.h"
#include "sim/password_worker.h"
#include "sim/signals.h"
#include "sim/telnet_caller.h"
#include "sim/telnet_listener.h"
#include "sim/user_store.h"
#include "sim/who_file.h"

namespace sim {

namespace {

std::string beside(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int cannot_run(const std::string& why) {
    std::fprintf(stderr, "marrick-sim: %s\n", why.c_str());
    return kExitCannotRun;
}

// A window taller than this is no screen a door pages for; shorter than this, a terminal that
// misreports.
constexpr uint16_t kMinScreenLines = 5;
constexpr uint16_t kMaxScreenLines = 200;

// A caller that does not take the host's last words within this long is cut off, so that its
// node is free again.
constexpr std::chrono::seconds kClosingPatience{10};

// How long the listener rests when no descriptor is left for a new caller.
constexpr std::chrono::seconds kListenerRest{1};

// The idle warning comes a minute before the disconnect, or halfway for a shorter limit.
int64_t warning_lead(int64_t limit) { return std::min<int64_t>(60 * kMicrosPerSecond, limit / 2); }

class TelnetHost : public TelnetHostSide {
public:
    TelnetHost(const SimOptions& options, Machine& machine, MachineClock& clock, const TimeSource& time,
               SharedRegion& region, UserFile& users, ActivityLog& log, TelnetListener& listener,
               PasswordWorker& worker)
        : options_(options),
          machine_(machine),
          clock_(clock),
          time_(time),
          region_(region),
          users_(users),
          log_(log),
          listener_(listener),
          worker_(worker),
          password_path_(password_path_for(users.path)),
          who_path_(who_path_for(options.dir)),
          limits_(limit_settings(options)) {
        door_.program = options.door.empty() ? default_door_path() : door_program_path(options.door);
        door_.args = options.door_args;
        door_.dir = options.dir;
        door_.shared_fd = region.fd();
        door_.file_size_limit = options.file_size_limit;
        if (!options.fail_close.empty()) door_.environment.emplace_back(wire::kFailCloseVariable, options.fail_close);
        machine_.on_task_end([this](const Task& task) { door_ended(task); });
        publish();
    }

    ~TelnetHost() override { unlink(who_path_.c_str()); }

    // ---- TelnetHostSide --------------------------------------------------------------------

    int64_t machine_now() const override { return clock_.now_micros(time_.now()); }

    bool name_taken(std::string_view name) override {
        if (find_user(users_, name) >= 0) return true;
        std::string error;
        return find_password_hash(password_path_, name, error).has_value() || !error.empty();
    }

    void verify(int node, const std::string& name, std::string password) override {
        std::string error;
        std::optional<std::string> hash = find_password_hash(password_path_, name, error);
        if (!error.empty()) machine_.note(node, "telnet: " + error);
        Job job{node, serial_of(node), false, hash.has_value(), hash ? filed_name(name) : name};
        // After a few failures from the caller's address or for this name, the answer waits,
        // for a right password too: the wait tells nothing, and guessing slows to its pace.
        job.answer_at = machine_now() + limits_.delay(address_at(node), name, machine_now());
        // An unknown name costs the same hash as a known one, and is refused whatever it gives.
        jobs_[worker_.verify(std::move(password), hash.value_or(decoy_hash()))] = job;
    }

    void register_account(int node, const std::string& name, std::string password) override {
        jobs_[worker_.hash(std::move(password))] = Job{node, serial_of(node), true, false, name};
    }

    std::optional<std::string> refuse_login(int node, const std::string& typed_name) override {
        const std::string name = filed_name(typed_name);
        for (const auto& [other, c] : callers_) {
            if (other != node && c.caller->phase() == TelnetCaller::Phase::Door &&
                names_equal_folded(c.caller->user(), name)) {
                log(node, "telnet: " + name + " is already on node " + std::to_string(other) + "; refused");
                return name + " is already on node " + std::to_string(other) + ". Goodbye.\r\n";
            }
        }
        return std::nullopt;
    }

    void login_failed(int node, const std::string& name) override {
        const std::string address = address_at(node);
        const int64_t now = machine_now();
        limits_.failed(address, name, now);
        const int failures = limits_.failures_from(address, now);
        if (limits_.delay(address, "", now) > 0 && limits_.time_to_log(address, now)) {
            log(node, "telnet: " + std::to_string(failures) + " failed logins from " + address +
                          " in the last 15 minutes; its answers are slowed");
        }
    }

    bool may_register(int node) override { return limits_.may_register(address_at(node), machine_now()); }

    void logged_in(int node, const std::string& typed_name) override {
        TelnetCaller* caller = caller_at(node);
        if (caller == nullptr) return;
        const std::string name = filed_name(typed_name);
        Connection& c = callers_.at(node);
        const std::optional<WindowSize> window = caller->codec().window();
        const bool window_fits = window && window->rows >= kMinScreenLines && window->rows <= kMaxScreenLines;
        c.user_index = find_user(users_, name);
        if (c.user_index < 0) {
            // An account's first call files its record, as every new caller's is.
            UserRecordBytes record{};
            std::memcpy(record.data() + contract::user_record::kUserName, name.data(),
                        std::min(name.size(), contract::user_record::kUserNameSize - 1));
            // A new caller's own setting starts as the window it called with.
            contract::store_u16(record.data() + contract::user_record::kScreenLines, window_fits ? window->rows : 24);
            users_.records.push_back(record);
            c.user_index = static_cast<int>(users_.records.size()) - 1;
            if (auto error = store_user_record(users_, static_cast<size_t>(c.user_index))) {
                machine_.note(node, "telnet: new caller's record: " + *error);
                users_.records.pop_back();
                c.user_index = -1;
                caller->close_with("Sorry, your account cannot be set up just now. Goodbye.\r\n");
                return;
            }
        }
        UserRecordBytes record = users_.records[static_cast<size_t>(c.user_index)];
        // The window's height is this call's, not the caller's setting: the logoff puts the
        // stored one back unless the caller changed it in the door.
        c.stored_lines = contract::load_u16(record.data() + contract::user_record::kScreenLines);
        c.window_lines = 0;
        if (window_fits) {
            c.window_lines = window->rows;
            contract::store_u16(record.data() + contract::user_record::kScreenLines, window->rows);
        }
        std::memcpy(region_.user_entry(node), record.data(), record.size());
        log(node, "telnet: login " + name);
        caller->door_starting();
        machine_.queue_go_ahead(node);
        uint16_t task = 0;
        if (auto error = machine_.start_task(node, door_, task)) {
            machine_.note(node, "telnet: the door cannot be started: " + *error);
            c.user_index = -1;
            caller->close_with("Sorry, the door cannot be started just now. Goodbye.\r\n");
            return;
        }
        c.in_door = true;
        log(node, "door started: " + door_.program + " (task " + std::to_string(task) + ")");
        publish();
    }

    void log(int node, const std::string& text) override { log_.write(machine_now(), node, text); }

    // The host's last line of a stop.
    void log_stop() {
        log(0, "stopping: " + std::to_string(stop_.told) + " callers told, " + std::to_string(stop_.ended) +
                   " doors ended, " + std::to_string(stop_.signalled) + " signalled");
    }

    // ---- On the event loop -------------------------------------------------------------------

    // Whether the host goes on when no door is left; `stopping`: a stop signal has come.
    bool keeps_running(bool stopping) {
        if (stopping && !stopping_) {
            stopping_ = true;
            for (auto& [node, c] : callers_) c.caller->close_with("\r\nThe host is shutting down. Goodbye.\r\n");
            stop_.told = callers_.size();
        }
        return !stopping_ || !callers_.empty();
    }

    // The listener, the password worker and the timers; each caller's screen is registered as
    // it comes.
    void attach(EventLoop& loop) {
        loop_ = &loop;
        // A door that ended since the last round closed its caller's connection outside the
        // loop: that node is free before a new call is taken, or a caller who saw the close and
        // called straight back could find every node busy.
        listener_id_ = loop.add_descriptor(listener_.fd(), 0, [this](short revents) {
            reap();
            if ((revents & POLLIN) != 0) accept_callers();
        });
        loop.add_descriptor(worker_.fd(), POLLIN, [this](short revents) {
            if ((revents & POLLIN) != 0) take_results();
        });
        // Its work is done after every poll: the timer only wakes the loop for it.
        timer_id_ = loop.add_timer([] {});
        loop.before_poll([this] {
            const RealClock::time_point now = time_.now();
            loop_->set_mask(listener_id_, static_cast<short>(!stopping_ && now >= listener_rests_until_ ? POLLIN : 0));
            const std::optional<std::chrono::microseconds> next = next_timer();
            loop_->set_timer(timer_id_, next ? std::optional<RealClock::time_point>(now + *next) : std::nullopt);
        });
        loop.after_poll([this] {
            answer_due();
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
        for (const Answer& answer : answers_) consider(clock_.real_until(answer.job.answer_at, now));
        for (auto& [node, c] : callers_) {
            // A caller gone is seen to at once, so its node is free for the next; while its door
            // still runs, the door's end wakes the loop (asking for a wake-up now would spin).
            const Node* n = machine_.node(node);
            if (c.caller->gone() && (n == nullptr || !n->task)) consider(std::chrono::microseconds(0));
            if (c.caller->phase() == TelnetCaller::Phase::Closing) {
                if (!c.closing_since) c.closing_since = now;
                consider(std::max(std::chrono::microseconds(0), std::chrono::duration_cast<std::chrono::microseconds>(
                                                                    *c.closing_since + kClosingPatience - now)));
            }
            if (const std::optional<int64_t> due = c.caller->next_deadline()) {
                consider(clock_.real_until(*due, now));
            }
        }
        return soonest;
    }

private:
    struct Connection {
        TelnetCaller* caller = nullptr;  // owned by the machine's node
        uint64_t serial = 0;
        int user_index = -1;  // the caller's record in the user file, once logged in
        bool in_door = false;
        std::optional<RealClock::time_point> closing_since;
        std::string address;  // the caller's, without its port
        std::unique_ptr<OutputWatch> output;  // its screen on the loop
        uint16_t stored_lines = 0;  // the record's screen lines before this call
        uint16_t window_lines = 0;  // what the window set them to for this call; 0: nothing
    };
    struct Job {
        int node = 0;
        uint64_t serial = 0;
        bool registering = false;
        bool known = false;
        std::string name;
        int64_t answer_at = 0;  // machine time; a result waits until then
    };
    struct Answer {
        Job job;
        PasswordWorker::Result result;
    };

    static LoginLimitSettings limit_settings(const SimOptions& options) {
        LoginLimitSettings settings;
        settings.registrations_per_hour = options.registrations_per_hour;
        return settings;
    }

    std::string address_at(int node) const {
        const auto found = callers_.find(node);
        return found == callers_.end() ? std::string() : found->second.address;
    }

    TelnetCaller* caller_at(int node) {
        const auto found = callers_.find(node);
        return found == callers_.end() ? nullptr : found->second.caller;
    }
    uint64_t serial_of(int node) const {
        const auto found = callers_.find(node);
        return found == callers_.end() ? 0 : found->second.serial;
    }

    // The account's name as filed (the record's, else the password file's), not as typed.
    std::string filed_name(const std::string& typed) {
        if (const int index = find_user(users_, typed); index >= 0) {
            return text_field(users_.records[static_cast<size_t>(index)].data() + contract::user_record::kUserName,
                              contract::user_record::kUserNameSize);
        }
        std::vector<PasswordEntry> entries;
        if (!load_password_file(password_path_, entries)) {
            for (const PasswordEntry& e : entries) {
                if (names_equal_folded(e.name, typed)) return e.name;
            }
        }
        return typed;
    }

    int lowest_free_node() {
        for (int n = 1; n <= options_.nodes; ++n) {
            const Node* node = machine_.node(n);
            if (callers_.count(n) == 0 && node != nullptr && !node->task) return n;
        }
        return 0;
    }

    void accept_callers() {
        for (;;) {
            std::optional<Accepted> call = listener_.accept_one();
            if (!call) {
                if (listener_.out_of_descriptors()) {
                    machine_.note(0, "telnet: no descriptor left for a new caller; the listener rests a second");
                    listener_rests_until_ = time_.now() + kListenerRest;
                }
                return;
            }
            const int node = lowest_free_node();
            if (node == 0) {
                const std::string text = "\r\nAll " + std::to_string(options_.nodes) +
                                         " nodes are busy. Please call again later.\r\n";
                send(call->fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                shutdown(call->fd, SHUT_RDWR);
                close(call->fd);
                machine_.note_repeating(0, "all nodes are busy",
                                        "telnet: a call from " + call->peer + " refused: all nodes are busy");
                continue;
            }
            const std::string address = address_of_peer(call->peer);
            if (options_.per_address > 0 && calls_from(address) >= options_.per_address) {
                const std::string text = "\r\nThere are " + std::to_string(options_.per_address) +
                                         " calls from your address already. Please call again later.\r\n";
                send(call->fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                shutdown(call->fd, SHUT_RDWR);
                close(call->fd);
                log(0, "telnet: a call from " + call->peer + " refused: " + std::to_string(options_.per_address) +
                           " calls from " + address + " already");
                continue;
            }
            TelnetCallerSettings settings;
            settings.login_limit = static_cast<int64_t>(options_.login_seconds) * kMicrosPerSecond;
            settings.idle_limit = static_cast<int64_t>(options_.idle_minutes) * 60 * kMicrosPerSecond;
            settings.idle_warning_after = settings.idle_limit - warning_lead(settings.idle_limit);
            settings.force_utf8 = options_.utf8;
            auto caller = std::make_unique<TelnetCaller>(node, call->fd, call->peer, *this, settings);
            TelnetCaller* raw = caller.get();
            Connection c;
            c.caller = raw;
            c.serial = ++last_serial_;
            c.address = address;
            c.output = std::make_unique<OutputWatch>(*loop_, raw->output());
            callers_[node] = std::move(c);
            machine_.connect_caller(node, std::move(caller), &raw->screen());
            log(node, "telnet: connect from " + call->peer);
            raw->begin("\r\nMarrick BBS " + options_.host_version + ", node " + std::to_string(node) + " of " +
                       std::to_string(options_.nodes) + ".\r\nType NEW as your user name to register.\r\n\r\n");
            publish();
        }
    }

    int calls_from(const std::string& address) const {
        int calls = 0;
        for (const auto& [node, c] : callers_) calls += c.address == address ? 1 : 0;
        return calls;
    }

    void take_results() {
        for (PasswordWorker::Result& result : worker_.take_results()) {
            const auto found = jobs_.find(result.job);
            if (found == jobs_.end()) continue;
            answers_.push_back(Answer{found->second, std::move(result)});
            jobs_.erase(found);
        }
    }

    // The results whose time has come, in the order they came.
    void answer_due() {
        const int64_t now = machine_now();
        for (size_t i = 0; i < answers_.size();) {
            if (answers_[i].job.answer_at > now) {
                ++i;
                continue;
            }
            Answer answer = std::move(answers_[i]);
            answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
            answer_one(answer.job, answer.result);
        }
    }

    void answer_one(const Job& job, PasswordWorker::Result& result) {
        TelnetCaller* caller = caller_at(job.node);
        // The caller who asked is gone; a new one on the node is not answered in its place.
        if (caller == nullptr || serial_of(job.node) != job.serial) return;
        if (!job.registering) {
            caller->verified(result.ok && job.known, job.name);
            return;
        }
        if (!result.ok) {
            machine_.note(job.node, "telnet: a new account's password cannot be hashed: " + result.error);
            caller->registered(false, false);
            return;
        }
        // The name was free when it was typed; someone may have taken it while it hashed.
        if (find_user(users_, job.name) >= 0) {
            caller->registered(false, true);
            return;
        }
        std::string error;
        switch (change_password(password_path_, job.name, result.hash, PasswordChange::Add, error)) {
            case PasswordChangeResult::Done:
                log(job.node, "telnet: new account " + job.name);
                limits_.registered(address_at(job.node), machine_now());
                caller->registered(true, false);
                break;
            case PasswordChangeResult::NameTaken:
                caller->registered(false, true);
                break;
            case PasswordChangeResult::Failed:
                machine_.note(job.node, "telnet: a new account cannot be filed: " + error);
                caller->registered(false, false);
                break;
        }
    }

    void door_ended(const Task& task) {
        const auto found = callers_.find(task.node);
        if (found == callers_.end()) return;
        Connection& c = found->second;
        if (stopping_) ++(task.kill_signal_sent != 0 ? stop_.signalled : stop_.ended);
        std::string how = "door ended with exit code " + std::to_string(task.end.code);
        if (task.end.signal != 0) how = "door ended by signal " + std::to_string(task.end.signal);
        log(task.node, how);
        // Logoff: the host keeps what the call changed in the caller's live record.
        if (c.user_index >= 0 && options_.logoff_save) {
            uint8_t* stored = users_.records[static_cast<size_t>(c.user_index)].data();
            std::memcpy(stored, region_.user_entry(task.node), contract::user_record::kSize);
            if (c.window_lines != 0 &&
                contract::load_u16(stored + contract::user_record::kScreenLines) == c.window_lines) {
                contract::store_u16(stored + contract::user_record::kScreenLines, c.stored_lines);
            }
            if (auto error = store_user_record(users_, static_cast<size_t>(c.user_index))) {
                machine_.note(task.node, "logoff save: " + *error);
            }
        }
        c.in_door = false;
        c.caller->door_ended();
        publish();
    }

    // Nodes whose caller has gone and whose door has ended are free again.
    void reap() {
        bool changed = false;
        const RealClock::time_point now = time_.now();
        for (auto it = callers_.begin(); it != callers_.end();) {
            const int node = it->first;
            // Nobody is left to take what the door sent: a door held on its full screen goes on,
            // and its next output finds the carrier lost.
            if (it->second.caller->gone()) it->second.caller->output().discard();
            if (it->second.closing_since && now >= *it->second.closing_since + kClosingPatience &&
                it->second.caller->phase() == TelnetCaller::Phase::Closing) {
                log(node, "telnet: the caller took nothing more; the connection is cut");
                it->second.caller->drop();
            }
            const Node* n = machine_.node(node);
            if (it->second.caller->gone() && (n == nullptr || !n->task)) {
                log(node, "telnet: connection closed");
                machine_.disconnect_caller(node);
                it = callers_.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (changed) publish();
    }

    void publish() {
        WhoBoard board;
        board.host_pid = getpid();
        board.listen = listener_.bound_address();
        board.node_count = options_.nodes;
        for (const auto& [node, c] : callers_) {
            WhoEntry e;
            e.node = node;
            e.in_door = c.caller->phase() == TelnetCaller::Phase::Door;
            e.since_micros = c.caller->connected_at();
            e.from = c.caller->peer();
            e.name = c.caller->user();
            board.entries.push_back(e);
        }
        if (auto error = write_who_file(who_path_, board)) machine_.note(0, "who file: " + *error);
    }

    const SimOptions& options_;
    Machine& machine_;
    MachineClock& clock_;
    const TimeSource& time_;
    SharedRegion& region_;
    UserFile& users_;
    ActivityLog& log_;
    TelnetListener& listener_;
    PasswordWorker& worker_;
    std::string password_path_;
    std::string who_path_;
    DoorStart door_;
    std::map<int, Connection> callers_;
    LoginLimits limits_;
    std::map<uint64_t, Job> jobs_;
    std::vector<Answer> answers_;
    uint64_t last_serial_ = 0;
    bool stopping_ = false;
    struct StopCounts {
        size_t told = 0;       // callers shown the host's goodbye
        size_t ended = 0;      // doors that ended by themselves after the stop
        size_t signalled = 0;  // doors the host had to signal
    } stop_;
    EventLoop* loop_ = nullptr;
    EventLoop::Id listener_id_ = 0;
    EventLoop::Id timer_id_ = 0;
    RealClock::time_point listener_rests_until_{};
};

// Codes used up by a door that was killed before it logged and credited them (by hand, or with
// the host): said at every start until the sysop has seen to them, with the caller the activity
// log named when it happened, as the user file files that name.
void warn_of_interrupted_redemptions(Machine& machine, const UserFile& users, const std::string& dir,
                                     const std::string& log_path) {
    for (const InterruptedRedemption& r : interrupted_redemptions(dir, log_path)) {
        if (r.caller.empty()) {
            machine.note(0, "an interrupted redemption: the code '" + r.code +
                                "' is in tollex.dup with no line in tollex.log; no line of the activity log names its "
                                "caller; credit it by hand");
            continue;
        }
        const int index = find_user(users, r.caller);
        const std::string caller =
            index < 0 ? r.caller
                      : text_field(users.records[static_cast<size_t>(index)].data() + contract::user_record::kUserName,
                                   contract::user_record::kUserNameSize);
        machine.note(0, interrupted_redemption_line(
                            r.code, caller, index < 0 ? "as the activity log says; the user file has no such account"
                                                      : "as the activity log says"));
    }
}

}  // namespace

int run_telnet_host(const SimOptions& o) {
    struct stat dir_status {};
    if (stat(o.dir.c_str(), &dir_status) != 0 || !S_ISDIR(dir_status.st_mode)) {
        return cannot_run("--dir " + o.dir + ": not a directory");
    }
    HeldFiles held;
    for (const std::string& name : o.denied_writes) {
        if (auto error = held.hold_denying_writes(beside(o.dir, name))) return cannot_run("--deny-write " + *error);
    }
    const std::string users_path = o.users.empty() ? beside(o.dir, "users.dat") : o.users;
    const std::string alias_path = o.aliases.empty() ? beside(folder_of(users_path), "aliases.dat") : o.aliases;
    const std::string log_path = o.activity_log.empty() ? beside(o.dir, "activity.log") : o.activity_log;
    const std::optional<ListenAddress> where = parse_listen_address(o.listen);
    if (!where) return cannot_run("--listen " + o.listen + ": expected ADDR:PORT");

    SignalWatch signals;
    if (signals.error()) return cannot_run(*signals.error());
    UserFile users;
    std::optional<long> held_by;
    if (auto error = open_user_file(users_path, users, held_by)) {
        return cannot_run(held_by ? *error : "bad user file: " + *error);
    }
    {
        std::vector<PasswordEntry> entries;
        if (auto error = load_password_file(password_path_for(users_path), entries)) {
            return cannot_run("bad password file: " + *error);
        }
    }
    SharedRegion region;
    if (auto error = region.create()) return cannot_run("the shared region: " + *error);
    TelnetListener listener;
    if (auto error = listener.open(*where)) return cannot_run(*error);

    const SteadyTime real_time;
    const int64_t start = o.clock_start ? *parse_clock_text(*o.clock_start) : local_now_micros();
    MachineClock clock(start, o.clock_rate, real_time.now());
    ActivityLog log(log_path);
    HostSettings settings;
    settings.host_version = o.host_version;
    settings.version_reply = o.version_reply;
    settings.text_reply = o.text_reply;
    settings.text_answer = o.text_answer;
    settings.presence_answer = o.presence_answer;
    settings.record_completion = o.record_completion;
    settings.bad_caller_record = o.bad_caller_record;
    settings.alias_path = alias_path;
    settings.refused_record_ops = o.refused_record_ops;
    settings.queue_full = o.queue_full;
    settings.idle_wait_micros = o.idle_wait_us;
    settings.strict = o.strict;
    settings.memory_in_place = o.memory_in_place;
    settings.word_replies = o.word_replies;
    settings.dir = o.dir;
    Machine machine(settings, clock, real_time, region, users, log, o.nodes);
    warn_of_interrupted_redemptions(machine, users, o.dir, log_path);
    PasswordWorker worker;
    // Before the host: the callers' screens it registers leave the loop as they go.
    EventLoop loop(real_time);
    TelnetHost host(o, machine, clock, real_time, region, users, log, listener, worker);

    SupervisorSettings supervision;
    supervision.connect_timeout = std::chrono::seconds(o.connect_timeout_s);
    // A stop asks the doors first, as a hang-up does, so that no code is left half recorded.
    supervision.terminate_grace = std::chrono::seconds(10);
    DoorSupervisor supervisor(loop, machine, signals, supervision, real_time);
    host.attach(loop);
    supervisor.keep_running_while([&host](bool stopping) { return host.keeps_running(stopping); });
    std::printf("marrick-sim: Marrick BBS listening on %s with %d nodes\n", listener.bound_address().c_str(), o.nodes);
    std::fflush(stdout);
    log.write(clock.now_micros(real_time.now()), 0,
              "telnet: listening on " + listener.bound_address() + " with " + std::to_string(o.nodes) + " nodes");
    const LoopEnd end = supervisor.run();
    if (o.stats) machine.print_stats();
    if (end == LoopEnd::Stopped) host.log_stop();
    switch (end) {
        case LoopEnd::Failed:
            return cannot_run(supervisor.failure());
        case LoopEnd::StrictFault:
            return kExitStrictFault;
        default:
            return kExitInterrupted;
    }
}

}  // namespace sim
