// The one host of a run: the machine with its kernel, the shared region, the user and password
// files, the node directory's drives, the clock, the activity log and the door's environment,
// built once from the options. Every way in (the console, scripted callers, telnet, SSH and the
// browser terminal) is a front that hands its callers to this host.
//
// A front's contract:
// - It accepts its callers and authenticates them where it must (the host's login, or SSH's own
//   key or password; the console's and a script's caller are who the options name), then only
//   moves bytes: its caller's keys into the host's line input (the Caller it connects is read
//   when its descriptor is ready, and stepped as the machine settles) and the node's Screen out
//   to its caller.
// - It owns each of its callers, from the accept to the end of the call. The host's node borrows
//   the caller from connect() to disconnect() and never keeps it longer.
// - It tells the host no more of a caller than CallerFacts holds. The host never asks which
//   front a caller came by.
// - It is served by the host's one loop. A front whose protocol needs no thread (telnet, a
//   browser's WebSocket) registers its descriptors and timers there (a LoopFront given to run()).
//   One whose protocol blocks (SSH's library) runs it on a worker of its own and connects, per
//   caller, one end of a socket pair, which the loop serves as any caller's descriptor; the
//   worker never calls the host. Each caller's bytes move through its front's CallerTransport
//   (sim/terminal/caller_transport.h): a socket, or calls on the host's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sim/machine/activity_log.h"
#include "sim/machine/caller.h"
#include "sim/machine/door_process.h"
#include "sim/host/door_supervisor.h"
#include "sim/base/event_loop.h"
#include "sim/machine/held_files.h"
#include "sim/machine/machine.h"
#include "sim/machine/machine_clock.h"
#include "sim/host/options.h"
#include "sim/terminal/output_sink.h"
#include "sim/machine/shared_region.h"
#include "sim/base/signals.h"
#include "sim/base/time_source.h"
#include "sim/machine/user_store.h"

namespace sim {

// A front on the host's loop: what it registers there (its listener, its callers' screens, its
// timers) it registers at attach() and takes back at detach(), before the loop goes; and it says
// whether the host goes on with no door left (`stopping`: a stop has come).
class LoopFront {
public:
    virtual ~LoopFront() = default;
    virtual void attach(EventLoop& loop) = 0;
    virtual void detach() = 0;
    virtual bool keeps_running(bool stopping) = 0;
};

// What a front tells the host of its caller.
struct CallerFacts {
    std::string name;           // as the user file files it (a new caller's as typed)
    uint16_t window_lines = 0;  // the caller's window height, 0 when its terminal did not say
    std::string terminal;       // the terminal type it named, empty when none
    std::string address;        // where it called from, for the log; empty for a local caller
};

// A window shorter than this is a terminal that misreports; taller, no screen a door pages for.
constexpr uint16_t kMinScreenLines = 5;
constexpr uint16_t kMaxScreenLines = 200;

// How a run of the loop ended, with the reason when it failed.
struct HostEnd {
    LoopEnd end = LoopEnd::AllEnded;
    std::string failure;
};

class Host {
public:
    explicit Host(const SimOptions& options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Builds everything; the reason when the host cannot run (marrick-sim then ends with
    // kExitCannotRun before any door starts).
    std::optional<std::string> open();

    const SimOptions& options() const { return options_; }
    Machine& machine() { return *machine_; }
    UserFile& users() { return users_; }
    ActivityLog& log() { return *log_; }
    const TimeSource& time() const { return *time_; }
    MachineClock& clock() { return *clock_; }
    int64_t now() const { return clock_->now_micros(time_->now()); }
    const std::string& users_path() const { return users_path_; }
    const std::string& log_path() const { return log_path_; }
    const DoorStart& door() const { return door_; }
    // The account's name as the user file files it, or `typed` when it has no record.
    std::string filed_name(const std::string& typed) const;

    // ---- A caller's call, in order -------------------------------------------------------
    // The caller is on `node`: its record (filed first for a caller the host has never seen,
    // with the window's height as its screen lines) in the node's entry of the user table, with
    // --set applied and the window's height for this call. The reason when it cannot be.
    std::optional<std::string> log_on(int node, const CallerFacts& facts);
    // The node's line comes up with `caller` on it; the front keeps owning it.
    void connect(int node, Caller& caller, Screen& screen);
    // The door for the caller on `node`: the go-ahead (or what a fault puts in its place), the
    // bytes the caller's line sent the port, then the door itself. A front on the loop starts it
    // in the background: the loop goes on while the door starter execs it, and an exec that
    // fails ends the task (Machine::start_task).
    std::optional<std::string> start_door(int node, uint16_t& task,
                                          Machine::StartWait wait = Machine::StartWait::Await);
    // The caller's live record as the door left it.
    UserRecordBytes live_record(int node);
    // Logoff: the live record goes back to the user file (unless --no-logoff-save), with the
    // caller's own screen lines where only the window changed them. The reason when the save
    // failed.
    std::optional<std::string> log_off(int node);
    // The caller's window is `lines` high now (a terminal resized during the call): the door
    // reads its page length before every line, so the next page follows the window. A height
    // outside kMinScreenLines..kMaxScreenLines, or a caller who set their own in the door, is
    // left as it is.
    void window_changed(int node, uint16_t lines);
    // The node's line goes down (a call that never reached its logoff is forgotten); the front
    // may let its caller go after this.
    void disconnect(int node);

    // A run that fails before it serves a caller leaves the directory as it found it: the
    // records this run filed are taken back, and the user file too when this run made it.
    void take_back_unserved();

    // ---- The loop --------------------------------------------------------------------------
    // Serves every door, caller and `front` until the doors have ended (and the front lets the
    // loop go), a stop, or a fault; `screen` is flushed whenever it can take more. A stop gives
    // the doors `terminate_grace` to end by the host's terminate before they are signalled.
    HostEnd run(LoopFront* front, OutputSink* screen, std::chrono::seconds terminate_grace);
    // The doors already started end as a stopped run's do (a later one could not start).
    void end_started_doors();
    // Codes of tollex.dup with no log line, and what the activity log says became of their
    // callers, said at a long-running host's start (three, and how many more) until the sysop
    // has seen to them.
    void warn_of_interrupted_redemptions();

private:
    // Per node, once logged on: the caller's record and what this call did to its screen lines.
    struct Seat {
        int user_index = -1;
        uint16_t stored_lines = 0;  // the record's screen lines before this call
        uint16_t window_lines = 0;  // what the window set them to for this call; 0: nothing
    };

    const SimOptions& options_;
    std::string users_path_;
    std::string log_path_;
    HeldFiles held_;
    // Forked first, before any descriptor or thread of the host's, and gone last.
    DoorStarter starter_;
    std::unique_ptr<SignalWatch> signals_;
    UserFile users_;
    size_t records_found_ = 0;  // the user file's records when the host opened it
    bool made_user_file_ = false;
    SharedRegion region_;
    // Made once the signals are watched: a run that cannot get that far (no descriptor left for
    // the signal pipe) has nothing of the machine's to take down.
    std::unique_ptr<SteadyTime> time_;
    std::unique_ptr<MachineClock> clock_;
    std::unique_ptr<ActivityLog> log_;
    std::unique_ptr<Machine> machine_;
    DoorStart door_;
    std::map<int, Seat> seats_;
};

}  // namespace sim
