// marrick-sim's command line: what one single-session run is asked to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/drives.h"
#include "sim/base/number_text.h"
#include "sim/machine/host_settings.h"

namespace sim {

// marrick-sim itself could not run: bad options, a door that cannot be started, a bad user file.
constexpr int kExitCannotRun = 64;
// --strict: a door departed from the contract.
constexpr int kExitStrictFault = 65;
// The door ran, but marrick-sim's own work around it failed: the logoff save, --record-out,
// --transcript or the activity log could not be written.
constexpr int kExitOwnWorkFailed = 74;
// Ended by Ctrl-C or SIGTERM.
constexpr int kExitInterrupted = 130;

struct FieldSetting {
    std::string field;
    std::string value;
};

// --session N:NAME:FILE: a door on node N for caller NAME, who types script FILE.
struct ScriptedSession {
    int node = 0;
    std::string caller;
    std::string script;
};

struct SimOptions {
    std::string dir = ".";
    int node = 1;
    int nodes = 4;
    std::string users;    // empty: users.dat in dir
    std::string aliases;  // empty: aliases.dat beside the user file
    std::string caller = "Sysop";
    std::vector<FieldSetting> settings;
    // What the host answers and the faults it injects, handed to the machine as they are.
    HostSettings host;
    std::string input;  // empty: the console; "-": a script on standard input
    std::string transcript;
    std::string activity_log;  // empty: activity.log in dir
    std::string record_out;
    std::optional<std::string> clock_start;  // YYYY-MM-DDTHH:MM:SS; none: now
    double clock_rate = 1.0;
    bool logoff_save = true;
    bool stats = false;  // --stats: what each node's links carried, at the end
    int connect_timeout_s = 30;
    std::string status_line;  // the console's bottom row once the door's first screen is up
    std::vector<DriveMapping> drives;  // --drive C=DIR; the node directory is the current drive and directory
    // Telnet callers: where to listen (empty: no listener, one scripted or console session). For
    // every network caller: how long it may be idle before the host hangs up (0: never), UTF-8.
    std::string listen;
    std::string ssh;  // where SSH callers come in, beside or instead of telnet's; empty: none
    int idle_minutes = 10;
    bool utf8 = false;
    // Machine seconds from a network caller's connect to a finished login (0: no limit); calls
    // at once from one address (0: no limit); new accounts per address an hour.
    int login_seconds = 60;
    int per_address = 2;
    int registrations_per_hour = 3;
    // The browser front: where it listens (empty: none), its certificate and key (both or
    // neither; without them only a loopback address), and the other pages' origins that may
    // open a call besides its own.
    std::string web;
    std::string web_cert;
    std::string web_key;
    std::vector<std::string> web_origins;
    // The sysop's console: where it listens (empty: none), beside --web on a port of its own,
    // with --web's certificate and key.
    std::string console;
    // With sessions, every one of them runs at once on the one host; --input, --caller and
    // --node are then not given.
    std::vector<ScriptedSession> sessions;
    bool nodes_given = false;
    std::string port_input;  // bytes in the caller's port input buffer at the start
    std::string door;  // empty: the paywick beside marrick-sim
    std::vector<std::string> door_args;
};

// `marrick-sim user show NAME [--users FILE]`
struct UserShowCommand {
    std::string name;
    std::string users = "users.dat";
};

// `marrick-sim user add NAME` / `user passwd NAME` [--users FILE | --dir DIR]: the password is
// read from the terminal without echo (twice), or as one line from standard input.
// `marrick-sim user key add|list|remove NAME [N]` take the same options: add reads one public key
// line from standard input, remove takes the key's number in the list. `user sysop add|remove
// NAME` and `user sysop list` too.
struct AccountCommand {
    std::string name;
    std::string users = "users.dat";
    size_t key_number = 0;  // user key remove
};

// `marrick-sim who [--dir DIR]`, `marrick-sim ssh-key [--dir DIR]`
struct WhoCommand {
    std::string dir = ".";
};

// `marrick-sim init DIR [--system NAME] [--manager NAME]`: a new BBS directory; the names are
// asked on the terminal when not given.
struct InitCommand {
    std::string dir;
    std::optional<std::string> system;
    std::optional<std::string> manager;
};

// `marrick-sim check [--dir DIR] [--drive L=DIR...]`: what a door and the host would find
// missing there, and whether the redemption records agree.
struct CheckCommand {
    std::string dir = ".";
    std::vector<DriveMapping> drives;
};

struct ParsedCommandLine {
    enum class Kind { Run, UserShow, UserAdd, UserPasswd, UserKeyAdd, UserKeyList, UserKeyRemove, UserSysopAdd, UserSysopRemove, UserSysopList, Who, SshKey, Init, Check, Help, Version, Error } kind = Kind::Error;
    SimOptions run;
    UserShowCommand user_show;
    AccountCommand account;
    WhoCommand who;
    InitCommand init;
    CheckCommand check;
    std::string error;  // Kind::Error: what was wrong, for the usage message
};

// Reads the arguments after the program name. Every value is checked here (numbers, ranges,
// --set field names and values, the clock text), so that a bad option ends the run before a
// door is started.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The usage message (for --help on standard output, after an error on standard error).
std::string usage_text();

// What the command line offers, read from the tables the parser itself uses, so that the
// usage, the shell's completion and the manual's check cannot drift from it.
struct OptionSummary {
    std::string name;   // "--dir"
    std::string value;  // "DIR"; empty for a switch
    std::string help;   // the --help text, its lines joined by blanks
};
// Every option of a run, in the order --help lists them.
std::vector<OptionSummary> run_options();

// One of the commands beside a run: the words that name it, what follows them, its options.
struct CommandSummary {
    std::string words;     // "user key remove"
    std::string operands;  // "NAME N"
    std::vector<OptionSummary> options;
    bool last_repeats = false;  // the last option may be given again ("--drive L=DIR...")
};
const std::vector<CommandSummary>& commands();
// "marrick-sim user key remove NAME N [--users FILE] [--dir DIR]"
std::string synopsis(const CommandSummary& command);


}  // namespace sim
