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

#include "host/host_contract.h"
#include "sim/activity_log.h"
#include "sim/console_caller.h"
#include "sim/event_loop.h"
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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool write_and_close(std::FILE* out, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
}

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

}  // namespace

int run_session(const SimOptions& o) {
    if (auto error = check_node_directory(o.dir)) return cannot_run(*error);
    if (o.input.empty()) {
        if (auto error = check_console_input(STDIN_FILENO)) return cannot_run(*error);
    }
    int script_fd = -1;
    if (!o.input.empty() && o.input != "-") {
        if (auto error = open_script(o.input, script_fd)) return cannot_run(*error);
    }
    // Opened now, so that a record that could not be written is known before the call.
    std::unique_ptr<std::FILE, FileCloser> record_out;
    if (!o.record_out.empty()) {
        record_out.reset(std::fopen(o.record_out.c_str(), "we"));
        if (!record_out) return cannot_run("--record-out " + o.record_out + ": " + std::strerror(errno));
    }
    Environment door_environment;
    if (auto error = drive_environment(o.drives, o.dir, door_environment)) return cannot_run(*error);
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
    int logon_index = -1;
    UserRecordBytes record = logon_record(users, o.caller, logon_index);
    if (logon_index < 0) {
        // A caller the host has never seen signs up: the host files the new record before the
        // call goes on, so the door's record requests find it like any other.
        users.records.push_back(record);
        logon_index = static_cast<int>(users.records.size()) - 1;
        if (auto error = store_user_record(users, static_cast<size_t>(logon_index))) {
            return cannot_run("new caller: " + *error);
        }
    }
    for (const FieldSetting& setting : o.settings) {
        if (auto error = set_record_field(record.data(), *find_record_field(setting.field), setting.value)) {
            return cannot_run("--set " + setting.field + ": " + *error);
        }
    }

    SharedRegion region;
    if (auto error = region.create()) return cannot_run("the shared region: " + *error);
    std::memcpy(region.user_entry(o.node), record.data(), record.size());

    std::FILE* transcript = nullptr;
    if (!o.transcript.empty()) {
        transcript = std::fopen(o.transcript.c_str(), "wbe");
        if (transcript == nullptr) return cannot_run("--transcript " + o.transcript + ": " + std::strerror(errno));
    }
    std::fflush(stdout);
    OutputSink screen_out(STDOUT_FILENO);
    Screen screen(&screen_out, transcript);
    // A terminal on standard output stands in for the caller's ANSI terminal.
    std::unique_ptr<TerminalRender> render;
    const bool utf8 = locale_is_utf8();
    if (isatty(STDOUT_FILENO) != 0) {
        render = std::make_unique<TerminalRender>(utf8);
        screen.render_with(render.get());
    }

    std::unique_ptr<Caller> caller;
    ConsoleCaller* console = nullptr;
    if (o.input.empty()) {
        auto made = std::make_unique<ConsoleCaller>(STDIN_FILENO, ConsoleSetup{&screen, render.get(), utf8, o.status_line});
        console = made.get();
        caller = std::move(made);
    } else if (o.input == "-") {
        caller = std::make_unique<ScriptCaller>(STDIN_FILENO, false);
    } else {
        caller = std::make_unique<ScriptCaller>(script_fd, true);
    }

    const SteadyTime real_time;
    const int64_t start = o.clock_start ? *parse_clock_text(*o.clock_start) : local_now_micros();
    MachineClock clock(start, o.clock_rate, real_time.now());
    ActivityLog log(log_path);
    HostSettings settings;
    settings.host_version = o.host_version;
    settings.version_reply = o.version_reply;
    settings.text_reply = o.text_reply;
    settings.alias_path = alias_path;
    settings.refused_record_ops = o.refused_record_ops;
    settings.queue_full = o.queue_full;
    settings.idle_wait_micros = o.idle_wait_us;
    settings.strict = o.strict;
    settings.receive_busy = o.receive_busy;
    settings.port_free_at = o.port_free_at;

    Machine machine(settings, clock, real_time, region, users, log, o.nodes);
    DoorReport door;
    machine.on_task_end([&door](const Task& task) { door = report_of(task); });
    machine.connect_caller(o.node, std::move(caller), &screen);
    if (o.terminate_at_attach) {
        machine.queue_terminate_at_attach(o.node);
    } else if (o.go_ahead) {
        machine.queue_go_ahead(o.node);
    }

    DoorStart start_door;
    start_door.program = o.door.empty() ? default_door_path() : door_program_path(o.door);
    start_door.args = o.door_args;
    start_door.dir = o.dir;
    start_door.shared_fd = region.fd();
    start_door.environment = door_environment;
    warn_without_configuration(o);
    uint16_t task_number = 0;
    if (auto error = machine.start_task(o.node, start_door, task_number)) {
        if (console != nullptr) console->restore_terminal();
        return cannot_run(*error);
    }

    LoopSettings loop_settings;
    loop_settings.connect_timeout = std::chrono::seconds(o.connect_timeout_s);
    EventLoop loop(machine, signals, loop_settings, real_time);
    loop.add_output(screen_out);
    const LoopEnd end = loop.run();
    if (console != nullptr) {
        // The shell's prompt comes next: the line the door left open is ended.
        if (end == LoopEnd::Stopped || (render && !render->at_line_start())) screen.write_local("\r\n");
    }
    if (console == nullptr && render) screen.write_local("\x1b[0m");  // whatever colour the door left on
    screen_out.drain(kScreenDrainPatience);
    // After the screen's last bytes, so that the attribute reset comes after them.
    if (console != nullptr) console->restore_terminal();

    // Logoff: the host keeps what the call changed in the caller's live record.
    UserRecordBytes live{};
    std::memcpy(live.data(), region.user_entry(o.node), live.size());
    contract::store_u16(region.port_entry(o.node) + contract::kPortInUseWord, 0);
    // What marrick-sim itself failed to do after the door ran outweighs how the door ended.
    bool own_work_failed = false;
    if (o.logoff_save) {
        users.records[static_cast<size_t>(logon_index)] = live;
        std::optional<std::string> error = store_user_record(users, static_cast<size_t>(logon_index));
        if (o.fail_logoff_save) error = "failed as --fail-logoff-save asks";
        if (error) {
            std::fprintf(stderr, "marrick-sim: logoff save: %s\n", error->c_str());
            own_work_failed = true;
        }
    }
    if (record_out && !write_and_close(record_out.release(), format_record(live.data()))) {
        std::fprintf(stderr, "marrick-sim: --record-out %s cannot be written\n", o.record_out.c_str());
        own_work_failed = true;
    }
    if (!screen.close()) {
        std::fprintf(stderr, "marrick-sim: --transcript %s was not written whole\n", o.transcript.c_str());
        own_work_failed = true;
    }
    if (log.failed()) own_work_failed = true;
    int outcome = 0;
    switch (end) {
        case LoopEnd::Failed:
            return cannot_run(loop.failure());
        case LoopEnd::Stopped:
            outcome = kExitInterrupted;
            break;
        case LoopEnd::StrictFault:
            outcome = kExitStrictFault;
            break;
        case LoopEnd::Running:
        case LoopEnd::AllEnded:
            outcome = door_outcome(door);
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
