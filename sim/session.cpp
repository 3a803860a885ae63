#include "sim/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_contract.h"
#include "platform/link_protocol.h"
#include "sim/activity_log.h"
#include "sim/console_caller.h"
#include "sim/door_supervisor.h"
#include "sim/event_loop.h"
#include "sim/held_files.h"
#include "sim/machine.h"
#include "sim/output_sink.h"
#include "sim/record_fields.h"
#include "sim/run_checks.h"
#include "sim/screen.h"
#include "sim/script_caller.h"
#include "sim/signals.h"
#include "sim/terminal_render.h"
#include "sim/user_store.h"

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

// The caller's record as the host has it at logon: from the user file, or new.
UserRecordBytes logon_record(const UserFile& users, const std::string& name, int& index) {
    index = find_user(users, name);
    if (index >= 0) return users.records[static_cast<size_t>(index)];
    UserRecordBytes record{};
    // The record holds 31 characters of a name and its zero.
    std::memcpy(record.data() + contract::user_record::kUserName, name.data(),
                std::min(name.size(), contract::user_record::kUserNameSize - 1));
    contract::store_u16(record.data() + contract::user_record::kScreenLines, 24);
    return record;
}

// A file that appears whole at the end of the run: written under a temporary name beside it,
// opened at the start (so that one that cannot be written is known before the call), renamed into
// place when done, and removed when the run never gets that far.
class WholeFileOut {
public:
    bool open(const std::string& path) {
        path_ = path;
        // Something other than a plain file (a device, a FIFO) is written as it is: a file
        // renamed over it would take its place.
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            file_ = std::fopen(path.c_str(), "we");
            return file_ != nullptr;
        }
        temporary_ = path + ".new." + std::to_string(getpid());
        file_ = std::fopen(temporary_.c_str(), "we");
        return file_ != nullptr;
    }
    ~WholeFileOut() {
        if (file_ == nullptr) return;
        std::fclose(file_);
        if (!temporary_.empty()) std::remove(temporary_.c_str());
    }
    bool finish(const std::string& text) {
        const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (temporary_.empty()) return written && closed;
        if (written && closed && std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
        std::remove(temporary_.c_str());
        return false;
    }

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

// How a door ended, kept when its task ends (its number is given out again then).
struct DoorReport {
    bool ended = false;
    std::string program;
    DoorEnd end;
    bool ever_raised = false;
    bool connect_timed_out = false;
    bool ended_by_host = false;
};

DoorReport report_of(const Task& task) {
    DoorReport report;
    report.ended = true;
    report.program = task.program;
    report.end = task.end;
    report.ever_raised = task.ever_raised;
    report.connect_timed_out = task.connect_timed_out;
    report.ended_by_host = task.kill_signal_sent != 0;
    return report;
}

// What the sysop is told about how the door ended; the exit status to give.
int door_outcome(const DoorReport& door) {
    if (door.connect_timed_out) return kExitCannotRun;
    if (door.end.signal != 0 && !door.ended_by_host) {
        std::fprintf(stderr, "marrick-sim: door %s killed by signal %d (%s)\n", door.program.c_str(), door.end.signal,
                     strsignal(door.end.signal));
    }
    if (!door.ever_raised) {
        std::fprintf(stderr, "marrick-sim: the door %s ended with exit code %d without ever calling the machine\n",
                     door.program.c_str(), door.end.code);
    }
    return door.end.code;
}

// How long the end of a run waits for a slow reader to take the rest of its screen.
constexpr std::chrono::seconds kScreenDrainPatience{10};

// One caller on one node for the run: single-session mode has one, --session one per option.
struct Call {
    int node = 1;
    std::string caller;
    std::string input;       // "" the console, "-" standard input, else a script file
    std::string transcript;  // "" for none
    std::string record_out;  // "" for none
    int script_fd = -1;
    WholeFileOut record_file;
    int logon_index = -1;
    std::unique_ptr<Screen> screen;
    ConsoleCaller* console = nullptr;
    DoorReport door;
};

std::vector<std::unique_ptr<Call>> calls_of(const SimOptions& o) {
    std::vector<std::unique_ptr<Call>> calls;
    if (o.sessions.empty()) {
        auto call = std::make_unique<Call>();
        call->node = o.node;
        call->caller = o.caller;
        call->input = o.input;
        call->transcript = o.transcript;
        call->record_out = o.record_out;
        calls.push_back(std::move(call));
        return calls;
    }
    for (const ScriptedSession& session : o.sessions) {
        auto call = std::make_unique<Call>();
        call->node = session.node;
        call->caller = session.caller;
        call->input = session.script;
        // Each node's bytes and record go to a file of its own: PATH.N.
        if (!o.transcript.empty()) call->transcript = o.transcript + "." + std::to_string(session.node);
        if (!o.record_out.empty()) call->record_out = o.record_out + "." + std::to_string(session.node);
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace

int run_session(const SimOptions& o) {
    if (auto error = check_node_directory(o.dir)) return cannot_run(*error);
    HeldFiles held;
    for (const std::string& name : o.denied_writes) {
        if (auto error = held.hold_denying_writes(beside(o.dir, name))) return cannot_run("--deny-write " + *error);
    }
    const bool many = !o.sessions.empty();
    std::vector<std::unique_ptr<Call>> calls = calls_of(o);
    for (std::unique_ptr<Call>& call : calls) {
        if (call->input.empty()) {
            if (auto error = check_console_input(STDIN_FILENO)) return cannot_run(*error);
        }
        if (!call->input.empty() && call->input != "-") {
            if (auto error = open_script(call->input, call->script_fd)) return cannot_run(*error);
        }
        if (!call->record_out.empty() && !call->record_file.open(call->record_out)) {
            return cannot_run("--record-out " + call->record_out + ": " + std::strerror(errno));
        }
    }
    Environment door_environment;
    if (auto error = drive_environment(o.drives, o.dir, door_environment)) return cannot_run(*error);
    if (!o.fail_close.empty()) door_environment.emplace_back(wire::kFailCloseVariable, o.fail_close);
    const std::string users_path = o.users.empty() ? beside(o.dir, "users.dat") : o.users;
    const std::string alias_path = o.aliases.empty() ? beside(folder_of(users_path), "aliases.dat") : o.aliases;
    const std::string log_path = o.activity_log.empty() ? beside(o.dir, "activity.log") : o.activity_log;

    SignalWatch signals;
    if (signals.error()) return cannot_run(*signals.error());

    UserFile users;
    std::optional<long> held_by;
    if (auto error = open_user_file(users_path, users, held_by)) {
        return cannot_run(held_by ? *error : "bad user file: " + *error);
    }
    SharedRegion region;
    if (auto error = region.create()) return cannot_run("the shared region: " + *error);
    for (std::unique_ptr<Call>& call : calls) {
        UserRecordBytes record = logon_record(users, call->caller, call->logon_index);
        if (call->logon_index < 0) {
            // A caller the host has never seen signs up: the host files the new record before the
            // call goes on, so the door's record requests find it like any other.
            users.records.push_back(record);
            call->logon_index = static_cast<int>(users.records.size()) - 1;
            if (auto error = store_user_record(users, static_cast<size_t>(call->logon_index))) {
                return cannot_run("new caller: " + *error);
            }
        }
        for (const FieldSetting& setting : o.settings) {
            if (auto error = set_record_field(record.data(), *find_record_field(setting.field), setting.value)) {
                return cannot_run("--set " + setting.field + ": " + *error);
            }
        }
        std::memcpy(region.user_entry(call->node), record.data(), record.size());
    }

    std::fflush(stdout);
    OutputSink screen_out(STDOUT_FILENO);
    // A terminal on standard output stands in for the caller's ANSI terminal.
    std::unique_ptr<TerminalRender> render;
    const bool utf8 = locale_is_utf8();
    std::vector<std::unique_ptr<Caller>> callers;
    for (std::unique_ptr<Call>& call : calls) {
        std::FILE* transcript = nullptr;
        if (!call->transcript.empty()) {
            transcript = std::fopen(call->transcript.c_str(), "wbe");
            if (transcript == nullptr) {
                return cannot_run("--transcript " + call->transcript + ": " + std::strerror(errno));
            }
        }
        // Several callers' screens on one standard output would be one jumble: with --session
        // the screens are the transcripts alone.
        call->screen = std::make_unique<Screen>(many ? nullptr : &screen_out, transcript);
        if (!many && isatty(STDOUT_FILENO) != 0) {
            render = std::make_unique<TerminalRender>(utf8);
            call->screen->render_with(render.get());
        }
        if (call->input.empty()) {
            auto made = std::make_unique<ConsoleCaller>(STDIN_FILENO,
                                                        ConsoleSetup{call->screen.get(), render.get(), utf8, o.status_line});
            call->console = made.get();
            callers.push_back(std::move(made));
        } else if (call->input == "-") {
            callers.push_back(std::make_unique<ScriptCaller>(STDIN_FILENO, false));
        } else {
            callers.push_back(std::make_unique<ScriptCaller>(call->script_fd, true));
        }
    }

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
    settings.receive_busy = o.receive_busy;
    settings.port_free_at = o.port_free_at;
    settings.carrier_drop_at = o.carrier_drop_at;
    settings.terminate_at_receive = o.terminate_at_receive;
    settings.queue_full_at = o.queue_full_at;
    settings.word_replies = o.word_replies;
    settings.dir = o.dir;
    settings.door_environment = door_environment;

    // All the calls share one machine: one kernel, one host, one user file, one directory.
    Machine machine(settings, clock, real_time, region, users, log, o.nodes);
    machine.on_task_end([&](const Task& task) {
        for (std::unique_ptr<Call>& call : calls) {
            // The door's end is the call's; a program the door started ends within it.
            if (call->node != task.node || task.started_by) continue;
            call->door = report_of(task);
            if (many) {
                log.write(machine.now(), task.node,
                          "marrick-sim: the door ended with exit code " + std::to_string(task.end.code));
            }
        }
    });
    for (size_t i = 0; i < calls.size(); ++i) {
        Call& call = *calls[i];
        machine.connect_caller(call.node, std::move(callers[i]), call.screen.get());
        if (!o.port_input.empty()) machine.send_to_port(call.node, o.port_input);
        if (o.terminate_at_attach) {
            machine.queue_terminate_at_attach(call.node);
        } else if (o.go_ahead) {
            machine.queue_go_ahead(call.node);
        }
    }
    const auto restore_terminals = [&calls] {
        for (std::unique_ptr<Call>& call : calls) {
            if (call->console != nullptr) call->console->restore_terminal();
        }
    };

    DoorStart start_door;
    start_door.program = o.door.empty() ? default_door_path() : door_program_path(o.door);
    start_door.args = o.door_args;
    start_door.dir = o.dir;
    start_door.shared_fd = region.fd();
    start_door.environment = door_environment;
    start_door.file_size_limit = o.file_size_limit;
    warn_without_configuration(o);
    // Every door starts before the loop runs: they start together.
    for (std::unique_ptr<Call>& call : calls) {
        uint16_t task_number = 0;
        if (auto error = machine.start_task(call->node, start_door, task_number)) {
            restore_terminals();
            // The doors already started end as a stopped run's do.
            EventLoop ending_loop(real_time);
            DoorSupervisor ending(ending_loop, machine, signals, SupervisorSettings{}, real_time);
            ending.stop();
            ending.run();
            return cannot_run(*error);
        }
    }

    SupervisorSettings supervision;
    supervision.connect_timeout = std::chrono::seconds(o.connect_timeout_s);
    EventLoop loop(real_time);
    DoorSupervisor supervisor(loop, machine, signals, supervision, real_time);
    const OutputWatch screen_watch(loop, screen_out);
    const LoopEnd end = supervisor.run();
    if (o.stats) machine.print_stats();
    for (std::unique_ptr<Call>& call : calls) {
        if (call->console == nullptr) continue;
        // The shell's prompt comes next: the line the door left open is ended.
        if (end == LoopEnd::Stopped || (render && !render->at_line_start())) call->screen->write_local("\r\n");
    }
    if (!many && calls.front()->console == nullptr && render) {
        calls.front()->screen->write_local("\x1b[0m");  // whatever colour the door left on
    }
    screen_out.drain(kScreenDrainPatience);
    // After the screen's last bytes, so that the attribute reset comes after them.
    restore_terminals();

    // What marrick-sim itself failed to do after the doors ran outweighs how the doors ended.
    bool own_work_failed = false;
    // Logoff: the host keeps what each call changed in its caller's live record.
    for (std::unique_ptr<Call>& call : calls) {
        UserRecordBytes live{};
        std::memcpy(live.data(), region.user_entry(call->node), live.size());
        contract::store_u16(region.port_entry(call->node) + contract::kPortInUseWord, 0);
        if (o.logoff_save) {
            users.records[static_cast<size_t>(call->logon_index)] = live;
            std::optional<std::string> error = store_user_record(users, static_cast<size_t>(call->logon_index));
            if (o.fail_logoff_save) error = "failed as --fail-logoff-save asks";
            if (error) {
                std::fprintf(stderr, "marrick-sim: logoff save: %s\n", error->c_str());
                own_work_failed = true;
            }
        }
        if (!call->record_out.empty() && !call->record_file.finish(format_record(live.data()))) {
            std::fprintf(stderr, "marrick-sim: --record-out %s cannot be written\n", call->record_out.c_str());
            own_work_failed = true;
        }
        if (!call->screen->close()) {
            std::fprintf(stderr, "marrick-sim: --transcript %s was not written whole\n", call->transcript.c_str());
            own_work_failed = true;
        }
    }
    if (log.failed()) own_work_failed = true;
    int outcome = 0;
    switch (end) {
        case LoopEnd::Failed:
            return cannot_run(supervisor.failure());
        case LoopEnd::Stopped:
            outcome = kExitInterrupted;
            break;
        case LoopEnd::StrictFault:
            outcome = kExitStrictFault;
            break;
        case LoopEnd::Running:
        case LoopEnd::AllEnded:
            // The first call (in the order given) whose door did not end with 0 gives the status.
            for (const std::unique_ptr<Call>& call : calls) {
                const int code = door_outcome(call->door);
                if (outcome == 0) outcome = code;
            }
            break;
    }
    if (!own_work_failed) return outcome;
    std::fprintf(stderr, "marrick-sim: the door's exit code was %d\n", outcome);
    return kExitOwnWorkFailed;
}

int run_user_show(const UserShowCommand& command) {
    if (struct stat status {}; stat(command.users.c_str(), &status) != 0 && errno == ENOENT) {
        return cannot_run(command.users + ": the user file is missing (name it with --users FILE or --dir DIR)");
    }
    UserFile users;
    if (auto error = load_user_file(command.users, users)) return cannot_run("bad user file: " + *error);
    const int index = find_user(users, command.name);
    if (index < 0) {
        std::fprintf(stderr, "marrick-sim: no user \"%s\" in %s\n", command.name.c_str(), command.users.c_str());
        return 1;
    }
    const std::string text = format_record(users.records[static_cast<size_t>(index)].data());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace sim
