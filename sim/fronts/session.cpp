#include "sim/fronts/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/fronts/console_caller.h"
#include "sim/host/host_setup.h"
#include "sim/terminal/output_sink.h"
#include "sim/machine/record_fields.h"
#include "sim/host/run_checks.h"
#include "sim/terminal/screen.h"
#include "sim/fronts/script_caller.h"
#include "sim/terminal/terminal_render.h"

namespace sim {

namespace {

int cannot_run(const std::string& why) {
    std::fprintf(stderr, "marrick-sim: %s\n", why.c_str());
    return kExitCannotRun;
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
        // A name no one else can have made ready, opened O_EXCL: nothing planted is written through.
        temporary_ = path + ".new.XXXXXX";
        const int fd = mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd < 0) {
            temporary_.clear();
            return false;
        }
        file_ = fdopen(fd, "w");
        if (file_ == nullptr) {
            close(fd);
            std::remove(temporary_.c_str());
            temporary_.clear();
        }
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
    std::string name;  // the caller's
    std::string input;       // "" the console, "-" standard input, else a script file
    std::string transcript;  // "" for none
    std::string record_out;  // "" for none
    int script_fd = -1;
    WholeFileOut record_file;
    std::unique_ptr<Screen> screen;
    // The call's one owner of its caller: the host's node borrows it while the call lasts.
    std::unique_ptr<Caller> caller;
    ConsoleCaller* console = nullptr;
    DoorReport door;
};

std::vector<std::unique_ptr<Call>> calls_of(const SimOptions& o) {
    std::vector<std::unique_ptr<Call>> calls;
    if (o.sessions.empty()) {
        auto call = std::make_unique<Call>();
        call->node = o.node;
        call->name = o.caller;
        call->input = o.input;
        call->transcript = o.transcript;
        call->record_out = o.record_out;
        calls.push_back(std::move(call));
        return calls;
    }
    for (const ScriptedSession& session : o.sessions) {
        auto call = std::make_unique<Call>();
        call->node = session.node;
        call->name = session.caller;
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
    const bool many = !o.sessions.empty();
    std::vector<std::unique_ptr<Call>> calls = calls_of(o);
    // What each call needs is checked before the host files anything (the user file included).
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
    Host host(o);
    if (auto error = host.open()) return cannot_run(*error);
    for (std::unique_ptr<Call>& call : calls) {
        if (auto error = host.log_on(call->node, CallerFacts{call->name, 0, "", ""})) {
            host.take_back_unserved();
            return cannot_run(*error);
        }
    }

    std::fflush(stdout);
    OutputSink screen_out(STDOUT_FILENO);
    // A terminal on standard output stands in for the caller's ANSI terminal.
    std::unique_ptr<TerminalRender> render;
    const bool utf8 = locale_is_utf8();
    for (std::unique_ptr<Call>& call : calls) {
        std::FILE* transcript = nullptr;
        if (!call->transcript.empty()) {
            // The caller's every byte, codes too: for the sysop alone, and never through a link.
            const int fd = open(call->transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            transcript = fd < 0 ? nullptr : fdopen(fd, "wb");
            if (fd >= 0 && transcript == nullptr) close(fd);
            if (transcript == nullptr) {
                host.take_back_unserved();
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
            call->caller = std::move(made);
        } else if (call->input == "-") {
            call->caller = std::make_unique<ScriptCaller>(STDIN_FILENO, false);
        } else {
            call->caller = std::make_unique<ScriptCaller>(call->script_fd, true);
        }
    }

    Machine& machine = host.machine();
    machine.on_task_end([&](const Task& task) {
        for (std::unique_ptr<Call>& call : calls) {
            // The door's end is the call's; a program the door started ends within it.
            if (call->node != task.node || task.started_by) continue;
            call->door = report_of(task);
            if (many) {
                host.log().write(machine.now(), task.node,
                                 "marrick-sim: the door ended with exit code " + std::to_string(task.end.code));
            }
        }
    });
    for (std::unique_ptr<Call>& call : calls) host.connect(call->node, *call->caller, *call->screen);
    const auto restore_terminals = [&calls] {
        for (std::unique_ptr<Call>& call : calls) {
            if (call->console != nullptr) call->console->restore_terminal();
        }
    };

    warn_without_configuration(o);
    // Every door starts before the loop runs: they start together.
    bool any_started = false;
    for (std::unique_ptr<Call>& call : calls) {
        uint16_t task_number = 0;
        if (auto error = host.start_door(call->node, task_number)) {
            restore_terminals();
            host.end_started_doors();
            // A door that started may have been served while it was ended: what it did stays.
            if (!any_started) host.take_back_unserved();
            return cannot_run(*error);
        }
        any_started = true;
    }

    const HostEnd end = host.run(nullptr, &screen_out, std::chrono::seconds(0));
    for (std::unique_ptr<Call>& call : calls) {
        if (call->console == nullptr) continue;
        // The shell's prompt comes next: the line the door left open is ended.
        if (end.end == LoopEnd::Stopped || (render && !render->at_line_start())) call->screen->write_local("\r\n");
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
        const UserRecordBytes live = host.live_record(call->node);
        if (auto error = host.log_off(call->node)) {
            std::fprintf(stderr, "marrick-sim: logoff save: %s\n", error->c_str());
            own_work_failed = true;
        }
        host.disconnect(call->node);
        if (!call->record_out.empty() && !call->record_file.finish(format_record(live.data()))) {
            std::fprintf(stderr, "marrick-sim: --record-out %s cannot be written\n", call->record_out.c_str());
            own_work_failed = true;
        }
        if (!call->screen->close()) {
            std::fprintf(stderr, "marrick-sim: --transcript %s was not written whole\n", call->transcript.c_str());
            own_work_failed = true;
        }
    }
    if (host.log().failed()) own_work_failed = true;
    int outcome = 0;
    switch (end.end) {
        case LoopEnd::Failed:
            return cannot_run(end.failure);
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
