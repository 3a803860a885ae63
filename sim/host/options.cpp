/*
 * Turns marrick-sim's argument list into a ParsedCommandLine: a subcommand with its operands, a
 * run with its options, or an error text. The first argument picks a subcommand's parser;
 * otherwise a table of option rows drives the parse, each handler writing straight into the
 * SimOptions being filled. Options may come in any order, so rules that join several of them wait
 * until the last is read: first whether each suits the way callers come in, then sessions, web
 * listeners and node numbers. The help text and option summaries are built from the same table,
 * while subcommands are listed separately in commands().
 */
#include "sim/host/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "wire/host_contract.h"
#include "sim/machine/fossil_ports.h"
#include "sim/machine/machine_clock.h"
#include "sim/machine/notices.h"
#include "sim/machine/record_fields.h"
#include "sim/base/listen_address.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

// Builds the result from scratch, so a parser that returns it halfway drops whatever it had filled
// in so far; only the kind and the text are set.
ParsedCommandLine error(std::string text) {
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::Error;
    parsed.error = std::move(text);
    return parsed;
}

// Reads `text` whole as a number and stores it only when it lies in low..high, both ends included;
// on false `out` keeps its old value. The comparison is done in 64 bits before the cast, so a huge
// number is refused rather than cut down to a small one. The caller must pass limits that fit
// `Number`, as the cast itself checks nothing.
template <typename Number>
bool int_in_range(const std::string& text, int64_t low, int64_t high, Number& out) {
    const std::optional<int64_t> n = parse_number(text);
    if (!n || *n < low || *n > high) return false;
    out = static_cast<Number>(*n);
    return true;
}

// Without a certificate the browser front speaks plain HTTP, where a password would cross the
// network readable: it binds only loopback, where a reverse proxy on the same machine
// terminates TLS.
// The sysop's console takes the same rule: its password and session cookie cross as a caller's do.
std::optional<std::string> check_web(const SimOptions& o) {
    // With neither listener the web options would have nothing to shape, so they are refused
    // rather than ignored. refused_for cannot catch this: a run with --listen or --ssh counts as
    // the same way in, and lets these rows pass.
    if (o.web.empty() && o.console.empty()) {
        if (!o.web_cert.empty() || !o.web_key.empty() || !o.web_origins.empty()) {
            return "--web-cert, --web-key and --web-origin go only with --web or --console";
        }
        return std::nullopt;
    }
    // True when exactly one of the two is given; both or neither goes on.
    if (o.web_cert.empty() != o.web_key.empty()) return "--web-cert and --web-key go together";
    // With a certificate and its key the loopback rule no longer applies, so any address that
    // parsed is accepted.
    if (!o.web_cert.empty()) return std::nullopt;
    // Pairs each option's spelling with its value, so one loop applies the rule to both listeners
    // and the message names the one at fault. With both on outside addresses, --web is reported
    // first.
    for (const auto& [option, value] : {std::pair<const char*, const std::string*>{"--web", &o.web},
                                        std::pair<const char*, const std::string*>{"--console", &o.console}}) {
        if (value->empty()) continue;
        const std::optional<ListenAddress> where = parse_listen_address(*value);
        // An address that does not parse falls through to the refusal as well, so only a proven
        // loopback host gets past this line.
        if (where && is_loopback_host(where->host)) continue;
        return std::string(option) + " " + *value +
               ": not a loopback address; give --web-cert FILE --web-key FILE for HTTPS, or listen on "
               "127.0.0.1 behind a reverse proxy that terminates TLS";
    }
    const std::optional<ListenAddress> web = parse_listen_address(o.web);
    const std::optional<ListenAddress> console = parse_listen_address(o.console);
    // Only ports are compared, so two different loopback hosts on one port are refused too. Port 0
    // is exempt, as it asks the system for any free port and two such listeners do not collide.
    if (web && console && web->port != 0 && web->port == console->port) {
        return "--console must listen on a port of its own, not --web's";
    }
    return std::nullopt;
}

// Sessions run their own callers on their own nodes: no two on one node, none for a caller
// who already has one (one caller, one call), all within the host's nodes.
std::optional<std::string> check_sessions(SimOptions& o) {
    // Leaves node and nodes as they are for a run without sessions; the range check on them is
    // made by parse_command_line afterwards.
    if (o.sessions.empty()) return std::nullopt;
    int highest = 0;
    for (size_t i = 0; i < o.sessions.size(); ++i) {
        const ScriptedSession& a = o.sessions[i];
        highest = std::max(highest, a.node);
        // Compares each session with those before it, which looks at each pair once. The first
        // clash in the order given is reported, and for a caller named twice the earlier session's
        // node comes first in the text.
        for (size_t j = 0; j < i; ++j) {
            const ScriptedSession& b = o.sessions[j];
            if (a.node == b.node) return "--session: two sessions on node " + std::to_string(a.node);
            if (names_equal_folded(a.caller, b.caller)) {
                return "--session: two sessions for the caller " + a.caller + " (nodes " + std::to_string(b.node) +
                       " and " + std::to_string(a.node) + ")";
            }
        }
    }
    // The node count grows to fit the sessions only when --nodes was not given. With the default
    // of 4, sessions on nodes 2 and 6 make a host of 6 nodes; with --nodes 4 typed out the count
    // stays at 4 and the session on node 6 is refused below.
    if (!o.nodes_given) o.nodes = std::max(o.nodes, highest);
    if (highest > o.nodes) {
        return "--session on node " + std::to_string(highest) + " is beyond the host's " + std::to_string(o.nodes) +
               " nodes";
    }
    // --node is refused beside --session, so the first session supplies the value. It is at most
    // `highest`, so the later test of node against nodes holds as well. front() needs the early
    // return above for an empty list.
    o.node = o.sessions.front().node;
    return std::nullopt;
}

// Handles the three shapes of the command: an action and a name, `key` with an action and a name,
// and `sysop` with an action and perhaps a name. Each branch settles the kind and where the name
// stands; the options after it are then read by one shared loop. A new action goes into one of
// these maps, into the usage text here and into commands().
ParsedCommandLine parse_user_command(const std::vector<std::string>& args) {
    // args[0] == "user"
    static const std::map<std::string, ParsedCommandLine::Kind> actions = {
        {"show", ParsedCommandLine::Kind::UserShow},
        {"add", ParsedCommandLine::Kind::UserAdd},
        {"passwd", ParsedCommandLine::Kind::UserPasswd},
    };
    static const std::map<std::string, ParsedCommandLine::Kind> key_actions = {
        {"add", ParsedCommandLine::Kind::UserKeyAdd},
        {"list", ParsedCommandLine::Kind::UserKeyList},
        {"remove", ParsedCommandLine::Kind::UserKeyRemove},
    };
    static const std::map<std::string, ParsedCommandLine::Kind> sysop_actions = {
        {"add", ParsedCommandLine::Kind::UserSysopAdd},
        {"remove", ParsedCommandLine::Kind::UserSysopRemove},
        {"list", ParsedCommandLine::Kind::UserSysopList},
    };
    const std::string usage =
        "user: expected `user show|add|passwd NAME`, `user key add|list NAME`, `user key remove NAME N`, "
        "`user sysop add|remove NAME` or `user sysop list`, then [--users FILE | --dir DIR]";
    ParsedCommandLine parsed;
    // Index of NAME in args: 2 for `user show NAME`, 3 once `key` or `sysop` takes a place before
    // the action.
    size_t name_at = 2;
    bool named = true;
    if (args.size() >= 2 && args[1] == "sysop") {
        // Too few arguments give the same end() as an unknown action, so args[2] is never read
        // when absent and one test below covers both cases.
        const auto action = args.size() >= 3 ? sysop_actions.find(args[2]) : sysop_actions.end();
        if (action == sysop_actions.end()) return error(usage);
        parsed.kind = action->second;
        // `sysop list` is the one action without a name. For it name_at marks the first place
        // after the action, where its options begin.
        named = parsed.kind != ParsedCommandLine::Kind::UserSysopList;
        if (named && args.size() < 4) return error(usage);
        name_at = 3;
    } else if (args.size() >= 2 && args[1] == "key") {
        // As for sysop, a short list yields end(). The size test on the next line also makes sure
        // that args[3], the name, exists.
        const auto action = args.size() >= 3 ? key_actions.find(args[2]) : key_actions.end();
        if (args.size() < 4 || action == key_actions.end()) return error(usage);
        parsed.kind = action->second;
        name_at = 3;
        if (parsed.kind == ParsedCommandLine::Kind::UserKeyRemove) {
            // A missing number and one that does not parse both end up as nullopt, so one message
            // serves for them and for a number outside 1 to 1000. Numbers start at 1, so 0 is
            // refused; the range also makes the cast to size_t below exact.
            const std::optional<int64_t> number = args.size() >= 5 ? parse_number(args[4]) : std::nullopt;
            if (!number || *number < 1 || *number > 1000) {
                return error("user key remove: expected the key's number as `user key list` shows it");
            }
            parsed.account.key_number = static_cast<size_t>(*number);
        }
    } else {
        const auto action = args.size() >= 2 ? actions.find(args[1]) : actions.end();
        if (args.size() < 3 || action == actions.end()) return error(usage);
        parsed.kind = action->second;
    }
    // Steps over the operands: none without a name, two for `key remove`, else one. For `user key
    // remove Jo 2 --dir bbs` name_at is 3, the number is args[4] and the options start at 3 + 2 =
    // 5; for `user sysop list` they start at 3.
    const size_t options_at =
        !named ? name_at : name_at + (parsed.kind == ParsedCommandLine::Kind::UserKeyRemove ? 2 : 1);
    // The default is relative to the current directory. --users and --dir write the same variable,
    // so when both are given the last one wins.
    std::string users = "users.dat";
    for (size_t i = options_at; i < args.size(); ++i) {
        // An option at the very end without its value fails this test and the prefix tests below,
        // and so is reported as an unexpected argument.
        if ((args[i] == "--users" || args[i] == "--dir") && i + 1 < args.size()) {
            users = args[i] == "--dir" ? args[i + 1] + "/users.dat" : args[i + 1];
            ++i;
        } else if (args[i].rfind("--users=", 0) == 0) {
            // 8 is the length of `--users=`, and 6 in the next branch that of `--dir=`; an empty
            // rest is accepted here as it stands.
            users = args[i].substr(8);
        } else if (args[i].rfind("--dir=", 0) == 0) {
            users = args[i].substr(6) + "/users.dat";
        } else {
            // args[1] exists by now, as each branch above has asked for at least three arguments.
            return error("user " + args[1] + ": unexpected argument " + args[i]);
        }
    }
    // Both structures are filled whatever the action, so the code that carries it out can read
    // either one. For `sysop list` the names stay at their defaults.
    if (named) parsed.user_show.name = parsed.account.name = args[name_at];
    parsed.user_show.users = parsed.account.users = users;
    return parsed;
}

// `who` and `ssh-key` take the same one option.
ParsedCommandLine parse_who_command(const std::vector<std::string>& args) {
    // args[0] == "who" or "ssh-key"
    ParsedCommandLine parsed;
    // Only the kind tells the two commands apart; the directory goes into `who` for ssh-key too,
    // so whoever carries out ssh-key must read it from there.
    parsed.kind = args[0] == "ssh-key" ? ParsedCommandLine::Kind::SshKey : ParsedCommandLine::Kind::Who;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) {
            parsed.who.dir = args[++i];
        } else if (args[i].rfind("--dir=", 0) == 0) {
            parsed.who.dir = args[i].substr(6);
        } else {
            return error(args[0] + ": unexpected argument " + args[i]);
        }
    }
    return parsed;
}

// `init DIR [--system NAME] [--manager NAME]` and `check [--dir DIR] [--drive L=DIR]...`
ParsedCommandLine parse_bbs_directory_command(const std::vector<std::string>& args) {
    // Reads both commands in one loop: an argument is first split into a name and perhaps a value,
    // then matched against the options of the command at hand. An option of the other command,
    // such as `init --drive`, matches nothing and is refused.
    ParsedCommandLine parsed;
    const bool init = args[0] == "init";
    parsed.kind = init ? ParsedCommandLine::Kind::Init : ParsedCommandLine::Kind::Check;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Without an equals sign this is npos, and substr(0, npos) then gives the whole argument
        // as the name.
        const size_t equals = a.find('=');
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(0, equals) : a;
        std::optional<std::string> value;
        if (a.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = a.substr(equals + 1);
        } else if (a.rfind("--", 0) == 0 && i + 1 < args.size()) {
            // Takes the next argument as the value, whatever it looks like. `a` stays bound to the
            // option itself, so the error at the end of the chain names the option and not its
            // value.
            value = args[++i];
        }
        // The test of `value` sends an option typed last, with nothing after it, down to the
        // unexpected-argument error instead of reading an empty optional.
        if (init && name == "--system" && value) {
            parsed.init.system = *value;
        } else if (init && name == "--manager" && value) {
            parsed.init.manager = *value;
        } else if (init && a.rfind("--", 0) != 0 && parsed.init.dir.empty()) {
            // The first bare word is DIR. A second one finds dir already filled and falls to the
            // error, so `init a b` is refused at b.
            parsed.init.dir = a;
        } else if (!init && name == "--dir" && value) {
            parsed.check.dir = *value;
        } else if (!init && name == "--drive" && value) {
            DriveMapping mapping;
            // A returned text means the mapping could not be read, so `mapping` is used only when
            // nothing came back.
            if (auto problem = parse_drive_mapping(*value, mapping)) return error("check: --drive: " + *problem);
            parsed.check.drives.push_back(mapping);
        } else {
            return error(args[0] + ": unexpected argument " + a);
        }
    }
    // DIR has no default for init, as the command creates things there; check may go without --dir
    // and keeps the default of its options.
    if (init && parsed.init.dir.empty()) return error("init: expected `init DIR [--system NAME] [--manager NAME]`");
    return parsed;
}

// The ways a caller comes in, as the options choose one: an option says which of them it
// shapes, and one given for another is refused rather than dropped.
enum Way : unsigned {
    // Each way is one bit, so a row can name several and refused_for needs a single AND. A run has
    // exactly one way, found by way_of; the combined masks below are therefore plain unsigned
    // values and not of type Way.
    kConsole = 1,
    kScript = 2,    // --input
    kSessions = 4,  // --session
    kTelnet = 8,    // --listen
};
constexpr unsigned kLocalWays = kConsole | kScript | kSessions;
constexpr unsigned kEveryWay = kLocalWays | kTelnet;

using Handler = std::function<std::optional<std::string>(const std::string&)>;

// One option: its spelling, its value's name in the usage (none: a switch), its help (lines
// after the first indented under it), the ways in that honour it, and what it does.
struct OptionRow {
    // The pointers refer to string literals, so rows can be copied freely. A null `value` is what
    // makes an option a switch: the parser then takes no argument for it, and the usage text
    // prints none.
    const char* name;
    const char* value;
    const char* help;
    unsigned ways;
    // Returns the error text, or nothing when the value was accepted and stored. It is empty for
    // --help and --version, which the parser answers before it would call a handler; calling an
    // empty std::function throws.
    Handler apply;
};

// Accepts any text, an empty one included, and a repeated option overwrites the earlier value. The
// handler keeps a reference to `field`, so the options object must outlive the table built over
// it.
Handler text_into(std::string& field) {
    return [&field](const std::string& v) -> std::optional<std::string> {
        field = v;
        return std::nullopt;
    };
}

// `to` is the value the switch stands for, false for the --no-... options that turn off something
// normally on. The handler ignores its argument, which the parser passes as an empty string.
Handler set_flag(bool& flag, bool to) {
    return [&flag, to](const std::string&) -> std::optional<std::string> {
        flag = to;
        return std::nullopt;
    };
}

// A count from `low` up, with `message` when it is not one.
template <typename Number>
Handler count_into(Number& field, int64_t low, int64_t high, std::string message) {
    // `message` is captured by value, as the parameter is gone by the time the handler runs. It is
    // fixed text; options whose message repeats what was typed have a handler of their own in the
    // table.
    return [&field, low, high, message](const std::string& v) -> std::optional<std::string> {
        if (!int_in_range(v, low, high, field)) return message;
        return std::nullopt;
    };
}

// Every option of a run, in the order --help lists them; the handlers write into `o`.
std::vector<OptionRow> option_table(SimOptions& o) {
    // `f` names an object inside `o`, so handlers that capture either by reference remain valid
    // after this function returns, for as long as the caller's SimOptions lives at the same
    // address. Building the table changes nothing in `o`; only a handler that is called does,
    // which lets the usage text build one over a scratch object.
    FaultSettings& f = o.host.faults;
    return {
        {"--dir", "DIR", "the node's directory: the door runs there (default .)", kEveryWay, text_into(o.dir)},
        {"--node", "N", "the caller's node (default 1)", kConsole | kScript,
         [&o](const std::string& v) -> std::optional<std::string> {
             // The bound is contract::kMaxNodes, while the messages and help here, at --nodes and
             // at --session spell out 64; a change of the constant needs those texts changed too.
             if (!int_in_range(v, 1, static_cast<int64_t>(contract::kMaxNodes), o.node)) {
                 return "--node: a node number from 1 to 64, got " + v;
             }
             return std::nullopt;
         }},
        {"--nodes", "COUNT", "the host's node count, 1 to 64 (default 4)", kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             if (!int_in_range(v, 1, static_cast<int64_t>(contract::kMaxNodes), o.nodes)) {
                 return "--nodes: a node count from 1 to 64, got " + v;
             }
             // Remembers that the count was asked for, so that check_sessions refuses a session
             // beyond it instead of raising the count.
             o.nodes_given = true;
             return std::nullopt;
         }},
        {"--users", "FILE", "the user file (default users.dat in DIR)", kEveryWay, text_into(o.users)},
        {"--aliases", "FILE", "the alias file (default aliases.dat beside the user file)", kEveryWay,
         text_into(o.aliases)},
        {"--caller", "NAME", "the caller (default Sysop)", kConsole | kScript,
         [&o](const std::string& v) -> std::optional<std::string> {
             // A name as long as kUserNameSize is already too long, hence the 31 in the text;
             // --session applies the same limit to its NAME.
             if (v.empty() || v.size() >= contract::user_record::kUserNameSize) {
                 return "--caller: a user name has 1 to 31 characters, got " + std::to_string(v.size());
             }
             o.caller = v;
             return std::nullopt;
         }},
        {"--set", "FIELD=VALUE",
         "change a field of the caller's live record before the door\n"
         "starts; repeatable; saved at logoff unless --no-logoff-save",
         kLocalWays,
         [&o](const std::string& v) -> std::optional<std::string> {
             // Splits at the first equals sign, so the value may hold more of them. Typed as
             // `--set=level=50`, the parser has cut off `--set` at its own first equals sign, and
             // this handler sees `level=50`: field `level`, value `50`.
             const size_t equals = v.find('=');
             if (equals == std::string::npos) return "--set: expected FIELD=VALUE, got " + v;
             FieldSetting setting{v.substr(0, equals), v.substr(equals + 1)};
             // A wrong field or value is reported while parsing, before a door is started.
             // Accepted settings are kept in the order given.
             if (auto bad = check_field_setting(setting.field, setting.value)) return "--set: " + *bad;
             o.settings.push_back(setting);
             return std::nullopt;
         }},
        {"--host-version", "TEXT", "the host's version text (default 7.05)", kEveryWay,
         text_into(o.host.host_version)},
        {"--no-version-reply", nullptr, "never answer the version request", kEveryWay,
         set_flag(o.host.version_reply, false)},
        {"--no-text-reply", nullptr, "never answer the text request", kEveryWay, set_flag(f.text_answer, false)},
        {"--no-presence-answer", nullptr, "leave the presence query unanswered, as on a machine without\nthe host",
         kEveryWay, set_flag(f.presence_answer, false)},
        {"--text-reply", "TEXT", "the host's answer to a text request (default \"Marrick BBS\")", kEveryWay,
         text_into(o.host.text_reply)},
        {"--input", "FILE", "a scripted caller (- for standard input); default the console", kScript,
         text_into(o.input)},
        {"--status-line", "TEXT", "the console's bottom row for the whole session", kConsole,
         text_into(o.status_line)},
        {"--transcript", "FILE", "every byte the door sent to the caller's screen", kLocalWays,
         text_into(o.transcript)},
        {"--activity-log", "FILE", "the host's activity log (default activity.log in DIR)", kEveryWay,
         text_into(o.activity_log)},
        {"--record-out", "FILE", "after the call: the caller's record as field=value lines", kLocalWays,
         text_into(o.record_out)},
        {"--clock", "YYYY-MM-DDTHH:MM:SS", "the machine clock's start (default now)", kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             // Parsed only to refuse a bad text early; what is stored is the text itself, so
             // whoever starts the clock parses it again.
             if (!parse_clock_text(v)) return "--clock: expected YYYY-MM-DDTHH:MM:SS (1980..2099), got " + v;
             o.clock_start = v;
             return std::nullopt;
         }},
        {"--clock-rate", "R", "the machine clock runs R times as fast (default 1)", kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             char* end = nullptr;
             // strtod sets errno only when it fails and never clears it, so an old value must not
             // be taken for an error of this call.
             errno = 0;
             const double rate = std::strtod(v.c_str(), &end);
             // `end` short of the terminator means trailing characters, as in `2x`. errno catches
             // a number out of a double's range, and isfinite the words `inf` and `nan`, which
             // strtod accepts. Zero and negative rates are refused, so the machine clock can
             // neither stand still nor run backwards.
             if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(rate) || rate <= 0 || rate > 1e6) {
                 return "--clock-rate: a number above 0 (at most 1000000), got " + v;
             }
             o.clock_rate = rate;
             return std::nullopt;
         }},
        {"--no-go-ahead", nullptr, "put no go-ahead on queue 1", kEveryWay, set_flag(f.go_ahead, false)},
        {"--terminate-at-attach", nullptr, "put a terminate frame on queue 1 instead of the go-ahead", kEveryWay,
         set_flag(f.terminate_at_attach, true)},
        {"--queue-full", "N", "answer \"queue full\" to the door's first N sends", kEveryWay,
         [&f](const std::string& v) -> std::optional<std::string> {
             if (!int_in_range(v, 0, 1000000000, f.queue_full)) return "--queue-full: a count of 0 or more, got " + v;
             return std::nullopt;
         }},
        {"--refuse-record", "OP", "answer result 0 to record requests with operation OP (3 or 5)", kEveryWay,
         [&f](const std::string& v) -> std::optional<std::string> {
             int op = 0;
             // The wide range lets any 16-bit number through to the comparison, where only the two
             // known operations pass; the cast below therefore loses nothing.
             if (!int_in_range(v, 0, 0xFFFF, op) ||
                 (op != contract::record_request::kOperationRead &&
                  op != contract::record_request::kOperationWrite)) {
                 return "--refuse-record: operation 3 or 5, got " + v;
             }
             // Operations add up: the option given once with 3 and once with 5 refuses both.
             f.refused_record_ops.insert(static_cast<uint16_t>(op));
             return std::nullopt;
         }},
        {"--no-record-completion", nullptr,
         "carry out a new-host record request but never set its\ncompletion word", kEveryWay,
         set_flag(f.record_completion, false)},
        {"--no-logoff-save", nullptr, "do not save the caller's record in the user file at the end", kEveryWay,
         set_flag(o.logoff_save, false)},
        {"--fail-logoff-save", nullptr, "the logoff save fails, as on a full disk (exit 74)", kEveryWay,
         set_flag(f.fail_logoff_save, true)},
        {"--idle-wait-us", "N",
         "how long (machine clock) a yield with nothing to do is held\n"
         "unless something for its door happens (default 54945: a tick)",
         kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             // The unit is a microsecond of the machine clock, so the upper limit is one second of
             // it; 0 is allowed.
             if (!int_in_range(v, 0, 1000000, o.host.idle_wait_micros)) return "--idle-wait-us: 0 to 1000000, got " + v;
             return std::nullopt;
         }},
        {"--strict", nullptr, "end the run with 65 at a door's first departure from the contract", kEveryWay,
         set_flag(o.host.strict, true)},
        {"--stats", nullptr, "at the end, what each node's door links carried (stderr)", kEveryWay,
         set_flag(o.stats, true)},
        {"--door-memory", "HOW",
         "in-place (default): the host reads and writes the doors' memory\n"
         "itself; messages: always through the door, with Peek and Poke",
         kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             if (v != "in-place" && v != "messages") return "--door-memory: in-place or messages, got " + v;
             // Only the two words checked above reach this line, so the comparison with one of
             // them settles both cases.
             o.host.memory_in_place = v == "in-place";
             return std::nullopt;
         }},
        {"--receive-busy", "N", "answer \"call again\" (-2) to the door's Nth receive", kEveryWay,
         count_into(f.receive_busy, 1, 1000000000, "--receive-busy: a count of 1 or more")},
        {"--port-free-at", "N", "clear the port entry's in-use word before the door's Nth output", kEveryWay,
         count_into(f.port_free_at, 1, 1000000000, "--port-free-at: a count of 1 or more")},
        {"--carrier-drop-at", "N", "carrier detect clears before the door's Nth output (no terminate)", kEveryWay,
         count_into(f.carrier_drop_at, 1, 1000000000, "--carrier-drop-at: a count of 1 or more")},
        {"--terminate-at-receive", "N", "send terminate as the door makes its Nth receive", kEveryWay,
         count_into(f.terminate_at_receive, 1, 1000000000, "--terminate-at-receive: a count of 1 or more")},
        {"--queue-full-at", "N", "answer the door's Nth send \"queue full\" (-1)", kEveryWay,
         count_into(f.queue_full_at, 1, 1000000000, "--queue-full-at: a count of 1 or more")},
        {"--deny-write", "FILE",
         "another program holds FILE of --dir open for reading and denies\nwriting, for the whole run; repeatable",
         kEveryWay,
         [&f](const std::string& v) -> std::optional<std::string> {
             // A path separator would lead out of --dir or into a directory below it, so only a
             // plain name is taken. Whether the file exists is not asked here.
             if (v.empty() || v.find('/') != std::string::npos) return "--deny-write: a file name of --dir, got " + v;
             f.denied_writes.push_back(v);
             return std::nullopt;
         }},
        {"--file-size-limit", "BYTES",
         "the door may not take a file past BYTES: a write writes what\n"
         "fits and fails, as on a full disk (marrick-sim's own writes are\n"
         "not limited)",
         kEveryWay,
         [&f](const std::string& v) -> std::optional<std::string> {
             // Read without int_in_range because there is no upper bound beyond what 64 bits hold;
             // 0 is a valid limit and lets no file grow at all.
             const std::optional<int64_t> bytes = parse_number(v);
             if (!bytes || *bytes < 0) return "--file-size-limit: a size in bytes, 0 or more, got " + v;
             f.file_size_limit = *bytes;
             return std::nullopt;
         }},
        {"--fail-close", "NAME",
         "the door's DOS services report a failed close of the file NAME\n(its last part, case ignored) once it is closed",
         kEveryWay,
         [&f](const std::string& v) -> std::optional<std::string> {
             // Refuses both kinds of slash and the drive's colon, as the option names only the
             // last part of a DOS path.
             if (v.empty() || v.find_first_of("/\\:") != std::string::npos) return "--fail-close: a DOS file name, got " + v;
             f.fail_close = v;
             return std::nullopt;
         }},
        {"--bad-caller-record", nullptr, "the go-ahead names a user table outside the host's memory", kEveryWay,
         set_flag(f.bad_caller_record, true)},
        {"--connect-timeout", "S", "real seconds the door has for its first call (default 30)", kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             if (!int_in_range(v, 1, 3600, o.connect_timeout_s)) return "--connect-timeout: 1 to 3600 seconds, got " + v;
             return std::nullopt;
         }},
        {"--drive", "C=DIR",
         "the door's DOS drive C: is DIR; repeatable (default: DIR is\nthe root of C:, the current drive and directory)",
         kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             DriveMapping drive;
             if (auto bad = parse_drive_mapping(v, drive)) return bad;
             // Drives accumulate, but a letter may appear once: a second directory for the same
             // letter is refused rather than replacing the first. The new mapping is stored only
             // after this loop, so it is not compared with itself.
             for (const DriveMapping& earlier : o.drives) {
                 if (earlier.letter == drive.letter) return std::string("--drive ") + drive.letter + ": given twice";
             }
             o.drives.push_back(drive);
             return std::nullopt;
         }},
        {"--listen", "ADDR:PORT",
         "serve telnet callers there, one door per caller (PORT alone:\n127.0.0.1); runs until Ctrl-C or SIGTERM",
         kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             // A bare port listens on the loopback address only: opening the host to the
             // network is something the sysop says.
             o.listen = v.find(':') == std::string::npos ? "127.0.0.1:" + v : v;
             if (!parse_listen_address(o.listen)) return "--listen: expected ADDR:PORT or PORT, got " + v;
             return std::nullopt;
         }},
        // ---- SSH callers ----
        {"--ssh", "ADDR:PORT",
         "serve SSH callers there, beside or instead of --listen (PORT\nalone: 127.0.0.1); the host key is made in --dir at first start",
         kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             o.ssh = v.find(':') == std::string::npos ? "127.0.0.1:" + v : v;
             if (!parse_listen_address(o.ssh)) return "--ssh: expected ADDR:PORT or PORT, got " + v;
             return std::nullopt;
         }},
        // ---- end of SSH callers ----
        {"--idle-minutes", "N", "telnet: hang up on a caller idle this long, 0 never (default 10)", kTelnet,
         count_into(o.idle_minutes, 0, 24 * 60, "--idle-minutes: 0 (never) to 1440")},
        {"--utf8", nullptr, "telnet: send every caller UTF-8, whatever its terminal type", kTelnet,
         set_flag(o.utf8, true)},
        {"--login-seconds", "S", "telnet: a caller has S seconds from its connect to log in, 0\nno limit (default 60)",
         kTelnet, count_into(o.login_seconds, 0, 3600, "--login-seconds: 0 (no limit) to 3600")},
        {"--per-address", "N", "telnet: at most N callers logged in at once from one\naddress, 0 no limit (default 2)", kTelnet,
         count_into(o.per_address, 0, 10000, "--per-address: 0 (no limit) to 10000")},
        {"--registrations-per-hour", "N",
         "telnet: at most N new accounts an hour from one address,\n0 none (default 3)", kTelnet,
         count_into(o.registrations_per_hour, 0, 60, "--registrations-per-hour: 0 to 60")},
        // ---- The browser front ----
        {"--web", "ADDR:PORT",
         "serve a browser terminal there (PORT alone: 127.0.0.1); without\n--web-cert only a loopback address",
         kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             o.web = v.find(':') == std::string::npos ? "127.0.0.1:" + v : v;
             if (!parse_listen_address(o.web)) return "--web: expected ADDR:PORT or PORT, got " + v;
             return std::nullopt;
         }},
        {"--web-cert", "FILE", "web: the certificate (PEM) for HTTPS and WSS, with --web-key", kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             o.web_cert = v;
             return std::nullopt;
         }},
        {"--web-key", "FILE", "web: the certificate's private key (PEM)", kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             o.web_key = v;
             return std::nullopt;
         }},
        {"--web-origin", "ORIGIN", "web: a page at ORIGIN (scheme://host[:port]) may open calls too,\nand its host is a name the host answers to; repeatable",
         kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             // Only the presence of `://` is checked here. Origins add up in the order given, and
             // check_web refuses them when neither --web nor --console is there to use them.
             if (v.find("://") == std::string::npos) return "--web-origin: expected scheme://host[:port], got " + v;
             o.web_origins.push_back(v);
             return std::nullopt;
         }},
        {"--console", "ADDR:PORT",
         "serve the sysop's console there (PORT alone: 127.0.0.1), a\nlistener of its own; without --web-cert only a loopback address",
         kTelnet,
         [&o](const std::string& v) -> std::optional<std::string> {
             o.console = v.find(':') == std::string::npos ? "127.0.0.1:" + v : v;
             if (!parse_listen_address(o.console)) return "--console: expected ADDR:PORT or PORT, got " + v;
             return std::nullopt;
         }},
        // ---- end of the browser front ----
        {"--session", "N:NAME:FILE",
         "a door on node N for caller NAME typing script FILE; repeatable:\n"
         "the sessions run at once on one host (transcripts go to\n"
         "--transcript PATH.N); not with --input, --caller or --node",
         kSessions,
         [&o](const std::string& v) -> std::optional<std::string> {
             // NAME runs to the second colon; FILE is the rest, colons and all.
             const size_t first = v.find(':');
             // Without a first colon `second` becomes npos as well, so the one test below covers a
             // text with no colon and a text with only one.
             const size_t second = first == std::string::npos ? first : v.find(':', first + 1);
             ScriptedSession session;
             if (second == std::string::npos ||
                 !int_in_range(v.substr(0, first), 1, static_cast<int64_t>(contract::kMaxNodes), session.node)) {
                 return "--session: expected N:NAME:FILE with a node N from 1 to 64, got " + v;
             }
             // For `3:Jo:a:b.txt` first is 1 and second is 4, so the name is the 4 - 1 - 1 = 2
             // characters from index 2, `Jo`, and the script is `a:b.txt`.
             session.caller = v.substr(first + 1, second - first - 1);
             session.script = v.substr(second + 1);
             if (session.caller.empty() || session.caller.size() >= contract::user_record::kUserNameSize) {
                 return "--session " + v + ": a user name has 1 to 31 characters";
             }
             if (session.script.empty()) return "--session " + v + ": the script FILE is missing";
             // Only the session's own text is checked here. Clashes between sessions depend on all
             // of them and on --nodes, so they are left to check_sessions after the last argument.
             o.sessions.push_back(session);
             return std::nullopt;
         }},
        {"--word-reply", "W[,W...]", "the words that answer word requests 12 and 9, in turn; the\nlast repeats (default 16384)",
         kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             const std::optional<std::vector<uint16_t>> words = parse_word_list(v);
             if (!words) return "--word-reply: words of -32768 to 65535, separated by commas, got " + v;
             o.host.word_replies = *words;
             return std::nullopt;
         }},
        {"--port-input", "BYTES",
         "what the caller's line has sent to the serial port at the start\n(\\r \\n \\e \\\\ \\xHH escapes)", kEveryWay,
         [&o](const std::string& v) -> std::optional<std::string> {
             const std::optional<std::string> bytes = decode_port_bytes(v);
             if (!bytes) return "--port-input: a broken escape in " + v;
             // The limit is applied after decoding, so an escape such as `\x41`, four characters
             // as typed, counts as the one byte it stands for.
             if (bytes->size() > kPortInputSize) return "--port-input: at most " + std::to_string(kPortInputSize) + " bytes";
             o.port_input = *bytes;
             return std::nullopt;
         }},
        {"--help", nullptr, "this text", kEveryWay, nullptr},
        {"--version", nullptr, "the version of marrick-sim and the commit it was built from", kEveryWay, nullptr},
    };
}

// The way in the options choose.
Way way_of(const SimOptions& o) {
    // The order decides between mixed options: any listener outranks sessions, and sessions
    // outrank a script. So --session with --input is a run of sessions, in which refused_for then
    // turns --input down. The stored values are tested, not whether an option was typed.
    if (!o.listen.empty() || !o.ssh.empty() || !o.web.empty() || !o.console.empty()) return kTelnet;
    if (!o.sessions.empty()) return kSessions;
    return o.input.empty() ? kConsole : kScript;
}

// Why `row`, given, does not go with the way in; nothing when it does.
std::optional<std::string> refused_for(const OptionRow& row, Way way) {
    // One shared bit is enough. With --input the way is 2; --status-line has only bit 1, so 1 & 2
    // is 0 and it is refused, while --caller has 1 | 2 = 3 and passes.
    if ((row.ways & way) != 0) return std::nullopt;
    const std::string name = row.name;
    // An option for listeners only gets one text whatever the way in, naming the options that
    // would make it valid instead of the one it clashes with.
    if (row.ways == kTelnet) return name + " goes only with --listen, --ssh, --web or --console";
    switch (way) {
        case kTelnet:
            // Telnet callers bring their own names and keys; these shape the scripted or console
            // callers of a run without a listener.
            return name + " does not go with --listen";
        case kSessions:
            // Here the way is named first: --session is what rules out the option, as a session
            // already carries its own node, caller and script.
            return "--session does not go with " + name;
        case kScript:
            return name + " does not go with --input";
        case kConsole:
            // Leaves the switch for the last return, reached when the run falls back to the
            // console, as with an --input whose value is empty.
            break;
    }
    return name + " does not go with the console";
}

}  // namespace

// Describes the subcommands for the usage text and for others who list them; parsing does not
// consult it. A new subcommand or option must be entered both here and in its parser. The tables
// are built at the first call and live until the program ends, so the returned reference stays
// valid.
const std::vector<CommandSummary>& commands() {
    static const std::vector<OptionSummary> account = {{"--users", "FILE", "the user file (default users.dat)"},
                                                      {"--dir", "DIR", "the user file is users.dat in DIR"}};
    static const std::vector<OptionSummary> dir = {{"--dir", "DIR", "the BBS directory (default .)"}};
    static const std::vector<CommandSummary> table = {
        {"user show", "NAME", account},
        {"user add", "NAME", account},
        {"user passwd", "NAME", account},
        {"user key add", "NAME", account},
        {"user key list", "NAME", account},
        {"user key remove", "NAME N", account},
        {"user sysop add", "NAME", account},
        {"user sysop remove", "NAME", account},
        {"user sysop list", "", account},
        {"who", "", dir},
        {"ssh-key", "", dir},
        {"init", "DIR",
         {{"--system", "NAME", "the BBS's name, 1 to 79 characters"},
          {"--manager", "NAME", "the sysop's user name, who manages the door"}}},
        {"check", "", {dir[0], {"--drive", "L=DIR", "the door's drive L: is DIR"}}, true},
    };
    return table;
}

// Writes one command as the usage shows it: its words, then the operands, then each option in
// brackets. The check entry gives `marrick-sim check [--dir DIR] [--drive L=DIR]...`, where the
// dots come from last_repeats and apply to the last option only, so a repeatable option must stand
// last in its entry.
std::string synopsis(const CommandSummary& command) {
    std::string text = "marrick-sim " + command.words;
    if (!command.operands.empty()) text += " " + command.operands;
    for (const OptionSummary& option : command.options) text += " [" + option.name + " " + option.value + "]";
    if (command.last_repeats) text += "...";
    return text;
}

// Gives the option table as plain strings. Line breaks in a help text, meant for the usage column,
// become blanks, and a switch gets an empty value name, since a std::string cannot be made from a
// null pointer.
std::vector<OptionSummary> run_options() {
    std::vector<OptionSummary> summaries;
    // Exists only because the handlers need fields to refer to; none of them is called, so it
    // stays at its defaults.
    SimOptions scratch;
    for (const OptionRow& row : option_table(scratch)) {
        std::string help = row.help;
        std::replace(help.begin(), help.end(), '\n', ' ');
        summaries.push_back({row.name, row.value != nullptr ? row.value : "", help});
    }
    return summaries;
}

std::string usage_text() {
    std::string text = "usage: marrick-sim [OPTIONS] [-- DOOR [ARG...]]\n";
    for (const CommandSummary& command : commands()) text += "       " + synopsis(command) + "\n";
    text +=
        "\n"
        "Runs DOOR (default: the paywick beside marrick-sim) for one caller on one node.\n"
        "\n"
        "Exit status of a run:\n"
        "  the door's exit code  paywick: 0 ended normally (X, quit, ended by the host, no host);\n"
        "                        1 carrier lost, or a file the door needs could not be used\n"
        "  64   marrick-sim could not run: a bad option, --dir, --drive, --input or --deny-write,\n"
        "       a bad user file, standard input not a terminal for the console, a door that\n"
        "       cannot start or never calls the machine\n"
        "  65   --strict: a door departed from the host contract\n"
        "  74   the door ran, but the logoff save, --record-out, --transcript or the activity\n"
        "       log could not be written\n"
        "  128+N  the door was killed by signal N\n"
        "  130  Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP ended the run\n"
        "Exit status of user show: 0 shown; 1 no such user; 64 the user file is missing or bad.\n"
        "Of user add, user passwd and user key: 0 stored (or listed); 1 refused (the reason on\n"
        "standard error); 64 a file cannot be read or written. Of who: 0 listed; 1 no host is running on DIR.\n"
        "Of ssh-key: 0 the host key's fingerprint printed (the key made if there was none); 64 the\n"
        "key cannot be read, made, or is readable by others.\n"
        "Of init: 0 made; 1 refused (DIR holds a BBS, a name or the password unfit); 64 a file\n"
        "cannot be written. Of check: 0 all is well; 1 something is missing or the records differ;\n"
        "64 DIR is no directory.\n"
        "\n";
    // The help's column: an option's own text that reaches it is followed by two blanks.
    constexpr size_t kHelpColumn = 25;
    // As in run_options, the handlers built over this object are never called.
    SimOptions scratch;
    for (const OptionRow& row : option_table(scratch)) {
        std::string line = std::string("  ") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "");
        // Pads to column 25 when at least two blanks fit, else adds just two. `  --dir DIR` is 11
        // long and gets 14 blanks; `  --terminate-at-attach` is 23 and just fits with 2; `
        // --clock YYYY-MM-DDTHH:MM:SS` is 29, so its help begins at 31.
        line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
        for (const char* c = row.help; *c != '\0'; ++c) {
            line += *c;
            // Later lines of a help text are indented to the fixed column, even when an overlong
            // option has pushed its first line further right.
            if (*c == '\n') line += std::string(kHelpColumn, ' ');
        }
        text += line + "\n";
    }
    text +=
        "\n"
        "Script lines (--input): a line is typed when the door waits for one; @hangup,\n"
        "@terminate, @clock +SECONDS, @type TEXT and @port BYTES act at once; @idle waits until\n"
        "the door yields with nothing to do; @@ types a line beginning with @.\n"
        "Record fields: user_name expiry_day level flags_1..flags_8 short_flags screen_lines\n"
        "credits amount word_1 word_2 reset_word manager_bit.\n";
    return text;
}

// Looks for a subcommand in the first place only; later on, words such as `user` are treated as
// options and refused. For a run, each argument is applied as it is met and the first bad one ends
// the parse. The rows used are kept in `given`, so that the rules on combinations can be tested
// once all values are in.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "user") return parse_user_command(args);
    if (!args.empty() && (args[0] == "who" || args[0] == "ssh-key")) return parse_who_command(args);
    if (!args.empty() && (args[0] == "init" || args[0] == "check")) return parse_bbs_directory_command(args);

    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::Run;
    // The handlers below write through this reference into `parsed`, so it must stay in place
    // while the table is in use; nothing calls them after the return.
    SimOptions& o = parsed.run;
    const std::vector<OptionRow> table = option_table(o);
    std::map<std::string, const OptionRow*> rows;
    // Points into `table`, which is const and so never reallocates under these pointers.
    for (const OptionRow& row : table) rows[row.name] = &row;

    std::vector<const OptionRow*> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // What follows belongs to the door and is not examined, so a door can be given a --help of
        // its own. For `--strict -- door x` i is 1, the door is args[2] and its arguments start at
        // args[3]. A `--` at the very end leaves the door at its default.
        if (arg == "--") {
            if (i + 1 < args.size()) {
                o.door = args[i + 1];
                o.door_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
            }
            break;
        }
        if (arg == "--help" || arg == "-h") {
            // A fresh result, so options read before --help leave no trace. It is returned at
            // once: nothing after it is checked, but a bad option before it has already been
            // reported.
            ParsedCommandLine help;
            help.kind = ParsedCommandLine::Kind::Help;
            return help;
        }
        if (arg == "--version") {
            ParsedCommandLine version;
            version.kind = ParsedCommandLine::Kind::Version;
            return version;
        }
        // Switches are matched on the whole argument. `--strict=1` therefore misses here, is split
        // below into name and value, and is refused there because the row takes no value.
        if (auto s = rows.find(arg); s != rows.end() && s->second->value == nullptr) {
            s->second->apply("");
            given.push_back(s->second);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // The equals sign counts only in an argument that begins with `--`, and only the first one
        // splits; the others stay in the value. Without one, the value is still unset and is taken
        // from the next argument below.
        if (const size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const auto row = rows.find(name);
        // A bare word ends here too, so a door named without the `--` before it is reported as an
        // unknown option.
        if (row == rows.end() || row->second->value == nullptr) return error("unknown option: " + arg);
        if (!value) {
            if (i + 1 >= args.size()) return error(name + ": a value is missing");
            // The next argument is taken even if it begins with a dash, which is what lets
            // `--input -` mean standard input. The loop's own step then moves past it.
            value = args[++i];
        }
        if (auto bad = row->second->apply(*value)) return error(*bad);
        given.push_back(row->second);
    }
    // The way can be told only now: `--caller Jo --listen 2323` looks like a console run until its
    // second option is read. The refusals follow the order typed, so the first option that does
    // not fit is the one reported.
    const Way way = way_of(o);
    for (const OptionRow* row : given) {
        if (auto refused = refused_for(*row, way)) return error(*refused);
    }
    // Must come before the test of node against nodes below, as it may raise the node count and
    // sets the node from the first session.
    if (auto bad = check_sessions(o)) return error(*bad);
    if (auto bad = check_web(o)) return error(*bad);
    // Unlike sessions, --node does not raise the count: `--node 6` alone is refused against the
    // default of 4 and needs --nodes 6 beside it.
    if (o.node > o.nodes) {
        return error("--node " + std::to_string(o.node) + " is beyond the host's " + std::to_string(o.nodes) +
                     " nodes");
    }
    // Both options decide what the door finds on queue 1 at the start, one leaving the go-ahead
    // out and the other putting a terminate frame in its place, so a run can follow only one of
    // them.
    if (!o.host.faults.go_ahead && o.host.faults.terminate_at_attach) return error("--no-go-ahead and --terminate-at-attach exclude each other");
    return parsed;
}

}  // namespace sim
