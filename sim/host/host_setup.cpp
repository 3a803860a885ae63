/*
 * Builds one machine with its files, clock and shared region, seats callers at its nodes, and runs
 * the loop until the doors have ended. open must succeed first, since the rest works on what it
 * makes. A caller's record goes from users_ into the node's entry of the shared region at log_on,
 * may change there while the door runs, and returns to users_ and the file at log_off. For that
 * time seats_ ties the node to its record and keeps the screen heights that tell the window's
 * setting from the caller's own. Functions that can fail return the error as text, and nullopt for
 * success.
 */
#include "sim/host/host_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wire/host_contract.h"
#include "wire/link_protocol.h"
#include "sim/machine/drives.h"
#include "sim/base/event_loop.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/redemption_records.h"
#include "sim/machine/record_fields.h"
#include "sim/host/run_checks.h"

namespace sim {

namespace {

std::string beside(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// "users.dat" gives ".", "/users.dat" gives "/", and "/srv/bbs/users.dat" gives "/srv/bbs".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The index must be one that find_user returned as found; a negative one would reach outside the
// records.
std::string filed_name_at(const UserFile& users, int index) {
    return text_field(users.records[static_cast<size_t>(index)].data() + contract::user_record::kUserName,
                      contract::user_record::kUserNameSize);
}

}  // namespace

Host::Host(const SimOptions& options) : options_(options) {}

Host::~Host() = default;

std::optional<std::string> Host::open() {
    const SimOptions& o = options_;
    if (auto error = check_node_directory(o.dir)) return error;
    for (const std::string& name : o.host.faults.denied_writes) {
        if (auto error = held_.hold_denying_writes(beside(o.dir, name))) return "--deny-write " + *error;
    }
    // A copy, because the directory, the door's environment and the alias path are filled in here
    // while the options stay as given.
    HostSettings settings = o.host;
    settings.dir = o.dir;
    if (auto error = drive_environment(o.drives, o.dir, settings.door_environment)) return error;
    if (!o.host.faults.fail_close.empty()) {
        settings.door_environment.emplace_back(wire::kFailCloseVariable, o.host.faults.fail_close);
    }
    users_path_ = o.users.empty() ? beside(o.dir, "users.dat") : o.users;
    // The aliases follow the user file, not the BBS directory: with users at /data/users.dat they
    // are looked for at /data/aliases.dat.
    settings.alias_path = o.aliases.empty() ? beside(folder_of(users_path_), "aliases.dat") : o.aliases;
    log_path_ = o.activity_log.empty() ? beside(o.dir, "activity.log") : o.activity_log;

    signals_ = std::make_unique<SignalWatch>();
    if (signals_->failure()) return *signals_->failure();
    // Before the user file, the shared region and any front: the starter keeps no descriptor of
    // the host's but its socket, and is forked while the host has no thread.
    if (auto error = starter_.open()) return error;
    time_ = std::make_unique<SteadyTime>();
    std::optional<long> held_by;
    struct stat found {};
    // Asked before open_user_file, which may create the file and so hide that it was missing. Only
    // ENOENT counts as missing, and lstat makes a dangling link count as present, so
    // take_back_unserved will not remove it.
    made_user_file_ = lstat(users_path_.c_str(), &found) != 0 && errno == ENOENT;
    if (auto error = open_user_file(users_path_, users_, held_by)) {
        made_user_file_ = false;  // what a refused open made, if anything, is another host's
        return held_by ? *error : "bad user file: " + *error;
    }
    // The mark take_back_unserved cuts back to; records past it were filed by this host.
    records_found_ = users_.records.size();
    if (auto error = region_.create()) return "the shared region: " + *error;

    // The text is used without a test, so the options must already hold a clock start that
    // parse_clock_text accepts.
    const int64_t start = o.clock_start ? *parse_clock_text(*o.clock_start) : local_now_micros();
    clock_ = std::make_unique<MachineClock>(start, o.clock_rate, time_->now());
    log_ = std::make_unique<ActivityLog>(log_path_);
    door_.program = o.door.empty() ? default_door_path() : door_program_path(o.door);
    door_.args = o.door_args;
    door_.dir = o.dir;
    door_.shared_fd = region_.fd();
    door_.environment = settings.door_environment;
    door_.file_size_limit = o.host.faults.file_size_limit;
    // All the callers share one machine: one kernel, one host, one user file, one directory.
    machine_ = std::make_unique<Machine>(std::move(settings), *clock_, *time_, region_, users_, *log_, o.nodes);
    // settings was moved into the machine just before, so whatever door_ needs from it had to be
    // copied earlier.
    machine_->use_starter(&starter_);
    return std::nullopt;
}

// A name with no record comes back as typed, so a caller who has yet to sign up still has a name
// to show.
std::string Host::filed_name(const std::string& typed) const {
    const int index = find_user(users_, typed);
    return index < 0 ? typed : filed_name_at(users_, index);
}

// Finds or files the caller's record, then prepares a private copy with this call's window and the
// --set values. The shared region and seats_ are written last, so an error on the way leaves the
// node's entry and seat as they were, though a record newly filed by then stays in the user file.
std::optional<std::string> Host::log_on(int node, const CallerFacts& facts) {
    const bool window_fits = facts.window_lines >= kMinScreenLines && facts.window_lines <= kMaxScreenLines;
    Seat seat;
    seat.user_index = find_user(users_, facts.name);
    if (seat.user_index < 0) {
        // A caller the host has never seen signs up: the host files the new record before the
        // call goes on, so the door's record requests find it like any other.
        UserRecordBytes record{};
        // The record holds 31 characters of a name and its zero.
        std::memcpy(record.data() + contract::user_record::kUserName, facts.name.data(),
                    std::min(facts.name.size(), contract::user_record::kUserNameSize - 1));
        // A new caller's own setting starts as the window it called with.
        contract::store_u16(record.data() + contract::user_record::kScreenLines,
                            window_fits ? facts.window_lines : 24);
        // The record joins the list first because store_user_record takes it by its index. If the
        // store fails it is taken out again, so the list does not keep a caller the file lacks.
        users_.records.push_back(record);
        seat.user_index = static_cast<int>(users_.records.size()) - 1;
        if (auto error = store_user_record(users_, static_cast<size_t>(seat.user_index))) {
            users_.records.pop_back();
            return "new caller: " + *error;
        }
    }
    // Copied so that the changes below reach the door but not users_; log_off decides what is
    // kept.
    UserRecordBytes record = users_.records[static_cast<size_t>(seat.user_index)];
    // The window's height is this call's, not the caller's setting: the logoff puts the stored
    // one back unless the caller changed it in the door.
    seat.stored_lines = contract::load_u16(record.data() + contract::user_record::kScreenLines);
    // A height out of range leaves the record's own setting in force, and seat.window_lines
    // untouched.
    if (window_fits) {
        seat.window_lines = facts.window_lines;
        contract::store_u16(record.data() + contract::user_record::kScreenLines, facts.window_lines);
    }
    // Applied after the window, so a setting for the same field wins. The field name must be known
    // already, since the result of find_record_field is used untested.
    for (const FieldSetting& setting : options_.settings) {
        if (auto error = set_record_field(record.data(), *find_record_field(setting.field), setting.value)) {
            return "--set " + setting.field + ": " + *error;
        }
    }
    std::memcpy(region_.user_entry(node), record.data(), record.size());
    seats_[node] = seat;
    return std::nullopt;
}

void Host::connect(int node, Caller& caller, Screen& screen) { machine_->connect_caller(node, caller, &screen); }

// What is queued for the node, and any port input, is put in place before the task starts, so the
// door cannot run ahead of it. If both faults are set, the terminate is queued and the go-ahead is
// not.
std::optional<std::string> Host::start_door(int node, uint16_t& task, Machine::StartWait wait) {
    const FaultSettings& faults = options_.host.faults;
    if (faults.terminate_at_attach) {
        machine_->queue_terminate_at_attach(node);
    } else if (faults.go_ahead) {
        machine_->queue_go_ahead(node);
    }
    if (!options_.port_input.empty()) machine_->send_to_port(node, options_.port_input);
    return machine_->start_task(node, door_, task, wait);
}

// Returns a copy of the shared entry, so later writes by the door do not change what the caller of
// this method holds.
UserRecordBytes Host::live_record(int node) {
    UserRecordBytes live{};
    std::memcpy(live.data(), region_.user_entry(node), live.size());
    return live;
}

// Copies the door's version of the record back into users_ and stores it. The seat is erased
// first, whatever follows, so a second call for the same node does nothing.
std::optional<std::string> Host::log_off(int node) {
    const auto found = seats_.find(node);
    if (found == seats_.end()) return std::nullopt;
    const Seat seat = found->second;
    seats_.erase(found);
    if (!options_.logoff_save || seat.user_index < 0) return std::nullopt;
    uint8_t* stored = users_.records[static_cast<size_t>(seat.user_index)].data();
    std::memcpy(stored, region_.user_entry(node), contract::user_record::kSize);
    // With 24 stored and a window of 50, a door that leaves 50 gets 24 put back, while one that
    // sets 30 has 30 saved.
    if (seat.window_lines != 0 && contract::load_u16(stored + contract::user_record::kScreenLines) == seat.window_lines) {
        contract::store_u16(stored + contract::user_record::kScreenLines, seat.stored_lines);
    }
    std::optional<std::string> error = store_user_record(users_, static_cast<size_t>(seat.user_index));
    // The store has been tried by now; this fault replaces only the result that is reported.
    if (options_.host.faults.fail_logoff_save) error = "failed as --fail-logoff-save asks";
    return error;
}

// Moves the door's screen height along with the window. With 24 stored and no usable window at
// log_on, a resize to 40 finds 24 in the entry and sets 40; if the door then sets 30, a resize to
// 50 finds 30 instead of 40 and changes nothing.
void Host::window_changed(int node, uint16_t lines) {
    const auto found = seats_.find(node);
    if (found == seats_.end() || lines < kMinScreenLines || lines > kMaxScreenLines) return;
    Seat& seat = found->second;
    uint8_t* entry = region_.user_entry(node);
    const uint16_t now_set = contract::load_u16(entry + contract::user_record::kScreenLines);
    // The window owns the setting only while it holds what the window (or, with none, the
    // stored record) put there; a page length the caller chose in the door stays theirs.
    const uint16_t window_set = seat.window_lines != 0 ? seat.window_lines : seat.stored_lines;
    if (now_set != window_set) return;
    contract::store_u16(entry + contract::user_record::kScreenLines, lines);
    // Remembered so that the next resize, and log_off, recognise this height as the window's.
    seat.window_lines = lines;
}

// Drops the seat without saving, so log_off has to come first if the record is to be kept.
void Host::disconnect(int node) {
    seats_.erase(node);
    machine_->disconnect_caller(node);
}

// Removes the records filed since open, for a host that ends up serving nobody. No seat may still
// point at such a record, because log_off would index past the shortened list.
void Host::take_back_unserved() {
    if (users_.fd < 0) return;
    if (users_.records.size() > records_found_) {
        // One host a user file (its lock), so no other process filed a record since.
        if (ftruncate(users_.fd, static_cast<off_t>(records_found_ * contract::user_record::kSize)) == 0) {
            // Shortened only once the file has been, so list and file agree: with 5 found and 7
            // now, both go back to 5, or both stay at 7.
            users_.records.resize(records_found_);
        }
    }
    // Both tests matter: an empty file that was there before open is left alone, and so is a new
    // one that holds records.
    if (made_user_file_ && users_.records.empty()) unlink(users_path_.c_str());
    made_user_file_ = false;
}

// The loop is declared before the supervisor and the screen watch, which use it, and so is
// destroyed after them. Without a front, the run ends once no door is left.
HostEnd Host::run(LoopFront* front, OutputSink* screen, std::chrono::seconds terminate_grace) {
    SupervisorSettings settings;
    settings.connect_timeout = std::chrono::seconds(options_.connect_timeout_s);
    settings.terminate_grace = terminate_grace;
    // When listening, a SIGHUP reopens the activity log; otherwise it stops the run.
    settings.hangup_reopens_log = !options_.listen.empty();
    EventLoop loop(*time_);
    DoorSupervisor supervisor(loop, *machine_, *signals_, settings, *time_);
    std::optional<OutputWatch> screen_watch;
    if (screen != nullptr) screen_watch.emplace(loop, *screen);
    if (front != nullptr) {
        front->attach(loop);
        supervisor.keep_running_while([front](bool stopping) { return front->keeps_running(stopping); });
    }
    HostEnd end;
    end.end = supervisor.run();
    end.failure = supervisor.failure().value_or("");
    // Detached while the loop it was attached to still exists.
    if (front != nullptr) front->detach();
    if (options_.stats) machine_->print_stats();
    return end;
}

// Needs a loop of its own, as the one in run lives only for that call. The default settings give
// no terminate grace, so doors are signalled at once and killed if still running two seconds
// later. stop only asks; run waits for the ends.
void Host::end_started_doors() {
    EventLoop ending_loop(*time_);
    DoorSupervisor ending(ending_loop, *machine_, *signals_, SupervisorSettings{}, *time_);
    ending.stop();
    ending.run();
}

// At most a few lines, however many codes: a used-codes list brought in from elsewhere can hold
// millions that were never logged here, and check names every one.
void Host::warn_of_interrupted_redemptions() {
    constexpr size_t kNamed = 3;
    const RecordsFindings records = reconcile_records(options_.dir, kNamed);
    if (records.unlogged_count == 0) return;
    for (const UnloggedCode& u : account_for(records.unlogged, log_path_)) {
        // An empty caller means none is known, so no search is made. A name without a record is
        // shown as the log gave it.
        const int index = u.caller.empty() ? -1 : find_user(users_, u.caller);
        const std::string caller = index < 0 ? u.caller : filed_name_at(users_, index);
        const std::string no_account = index < 0 ? "; the user file has no such account" : "";
        // The cases differ in what the sysop may do next: a code already credited must not be
        // credited again, and one of unknown outcome needs the caller's record checked first.
        switch (u.how) {
            case UnloggedHow::Interrupted:
                machine_->note(0, interrupted_redemption_line(u.code, caller, "as the activity log says" + no_account));
                break;
            case UnloggedHow::Credited:
                machine_->note(0, "a redemption without its log line: the code '" + u.code +
                                      "' is in tollex.dup with no line in tollex.log; the door credited " + caller +
                                      no_account + " and could not write the line (as the activity log says); "
                                      "do not credit it again");
                break;
            case UnloggedHow::Unknown:
                machine_->note(0, "a code without its log line: the code '" + u.code +
                                      "' is in tollex.dup with no line in tollex.log, and no line of the activity "
                                      "log says whether its caller was credited; look at the caller's record "
                                      "before crediting it by hand");
                break;
        }
    }
    // With 5 unlogged codes and 3 named above, this line reports 2 more.
    if (records.unlogged_count > records.unlogged.size()) {
        machine_->note(0, "... and " + std::to_string(records.unlogged_count - records.unlogged.size()) +
                              " more codes in tollex.dup with no line in tollex.log: run marrick-sim check");
    }
}

}  // namespace sim
