/*
 * Turns lists of command-line words into a ParsedCommandLine and checks what comes back: the kind
 * of command asked for, the settings filled in for that kind, and the error text when the words
 * are refused. Each test hands its words straight to the parser and reads the returned struct, and
 * the tests share no state. Many cases sit in tables run through one loop, where an empty expected
 * string marks the opposite outcome. Later tests hold the parser to the tables of commands and
 * options, and the last one checks how a number is read.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "sim/host/options.h"

namespace {

using sim::ParsedCommandLine;
using Kind = ParsedCommandLine::Kind;

// An empty command line pins the defaults, then one long line changes many settings at once, which
// also shows that the options do not disturb one another.
TEST(Options, DefaultsAndValues) {
    ParsedCommandLine p = sim::parse_command_line({});
    ASSERT_EQ(p.kind, Kind::Run);
    EXPECT_TRUE(p.run.host.faults.presence_answer);
    EXPECT_TRUE(p.run.host.faults.record_completion);
    EXPECT_EQ(p.run.dir, ".");
    EXPECT_EQ(p.run.node, 1);
    EXPECT_EQ(p.run.nodes, 4);
    EXPECT_EQ(p.run.caller, "Sysop");
    EXPECT_EQ(p.run.host.host_version, "7.05");
    EXPECT_EQ(p.run.host.idle_wait_micros, 54945);
    // The command line cannot ask for -1 (the table of bad options refuses it), so this default
    // stays distinct from a limit somebody gave.
    EXPECT_EQ(p.run.host.faults.file_size_limit, -1);
    EXPECT_TRUE(p.run.door.empty());

    // Both spellings are mixed, "--dir /n" and "--node=3". The bare "--" ends the host's own
    // options: the next word is the door and the rest are its arguments, so the last "--dir" is
    // passed on as a plain word and is not refused for want of a value.
    p = sim::parse_command_line({"--dir", "/n", "--node=3", "--nodes", "8", "--set", "credits=0x10", "--set",
                                 "user_name=Jo", "--refuse-record", "3", "--refuse-record", "5", "--queue-full", "2",
                                 "--clock", "2024-02-29T12:00:00", "--clock-rate", "0.5", "--no-version-reply",
                                 "--no-logoff-save", "--deny-write", "tollex.dup", "--deny-write=tollex.tot",
                                 "--no-presence-answer", "--no-record-completion", "--file-size-limit", "0x20",
                                 "--fail-close", "tollex.dup", "--bad-caller-record", "--", "door",
                                 "/vorn", "--dir"});
    ASSERT_EQ(p.kind, Kind::Run) << p.error;
    EXPECT_EQ(p.run.dir, "/n");
    EXPECT_EQ(p.run.node, 3);
    EXPECT_EQ(p.run.nodes, 8);
    // Asserted, not just expected, because the next lines index the vector.
    ASSERT_EQ(p.run.settings.size(), 2u);
    EXPECT_EQ(p.run.settings[0].field, "credits");
    // A setting keeps its value as typed, so "0x10" has not become 16 here.
    EXPECT_EQ(p.run.settings[0].value, "0x10");
    // Repeating the option adds to the set, it does not replace the earlier number.
    EXPECT_EQ(p.run.host.faults.refused_record_ops, (std::set<uint16_t>{3, 5}));
    EXPECT_EQ(p.run.host.faults.queue_full, 2);
    EXPECT_DOUBLE_EQ(p.run.clock_rate, 0.5);
    EXPECT_FALSE(p.run.host.version_reply);
    EXPECT_FALSE(p.run.logoff_save);
    // The two spellings of --deny-write fill one list, in the order given.
    EXPECT_EQ(p.run.host.faults.denied_writes, (std::vector<std::string>{"tollex.dup", "tollex.tot"}));
    EXPECT_FALSE(p.run.host.faults.presence_answer);
    EXPECT_FALSE(p.run.host.faults.record_completion);
    EXPECT_EQ(p.run.host.faults.file_size_limit, 32);
    EXPECT_EQ(p.run.host.faults.fail_close, "tollex.dup");
    EXPECT_TRUE(p.run.host.faults.bad_caller_record);
    EXPECT_EQ(p.run.door, "door");
    EXPECT_EQ(p.run.door_args, (std::vector<std::string>{"/vorn", "--dir"}));
}

// Each list is parsed on its own, so a refusal can come only from the words in that list.
TEST(Options, BadOptionsAreErrors) {
    // Many values sit close to one that is accepted. 2024-02-30 follows the leap day taken in the
    // first test, and the next case has a blank where that one has a 'T'. 70000 is above 65535,
    // the highest port. "::1:23" does not show where the address ends and the port begins, so an
    // IPv6 address needs its brackets, as in "[::1]:2323".
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--dir"},
        {"--node", "0"},
        {"--node", "5"},  // beyond the default 4 nodes
        {"--nodes", "65"},
        {"--node", "x"},
        {"--set", "credits"},
        {"--set", "no_such_field=1"},
        {"--set", "level=70000"},
        {"--set", "manager_bit=2"},
        {"--set", "user_name=" + std::string(32, 'a')},
        {"--set", "user_name="},
        {"--caller", ""},
        {"--clock", "2024-02-30T00:00:00"},
        {"--clock", "2024-02-28 00:00:00"},
        {"--clock-rate", "0"},
        {"--clock-rate", "fast"},
        {"--refuse-record", "4"},
        {"--queue-full", "-1"},
        {"--no-go-ahead", "--terminate-at-attach"},
        {"user", "list"},
        {"user", "show", "Jo", "--bogus"},
        {"user", "add"},
        {"user", "key", "add"},
        {"user", "key", "show", "Jo"},
        {"user", "key", "remove", "Jo"},
        {"user", "key", "remove", "Jo", "0"},
        {"user", "key", "list", "Jo", "2"},
        {"who", "--users", "u.dat"},
        {"--listen", "1.2.3.4"},
        {"--listen", "localhost:70000"},
        {"--listen", "::1:23"},
        {"--listen", "2323", "--input", "script.txt"},
        {"--listen", "2323", "--caller", "Jo"},
        {"--listen", "2323", "--session", "1:Jo:jo.script"},
        {"--idle-minutes", "-1"},
        {"--deny-write", ""},
        {"--deny-write", "../tollex.dup"},
        {"--file-size-limit", "-1"},
        {"--file-size-limit", "1k"},
        {"--file-size-limit", ""},
        {"--fail-close", ""},
        {"--fail-close", "C:\\TOLLEX.DUP"},
    };
    // A list here needs at least one word, since the failure message reads args[0].
    for (const auto& args : bad) {
        const ParsedCommandLine p = sim::parse_command_line(args);
        EXPECT_EQ(p.kind, Kind::Error) << args[0];
        EXPECT_FALSE(p.error.empty());
    }
}

// An option shapes the ways in that can honour it; given with another, it is refused, never
// dropped. The host's own options and its faults go with every way in.
TEST(Options, AnOptionAWayInCannotHonourIsRefused) {
    // The texts are compared in full, so the order in which the two options are named counts:
    // --session with --status-line is worded with --session first. The last case gathers drives,
    // faults and port settings behind --listen and must pass.
    const struct {
        std::vector<std::string> args;
        const char* error;  // empty: accepted
    } cases[] = {
        {{"--listen", "2323", "--status-line", "x"}, "--status-line does not go with --listen"},
        {{"--listen", "2323", "--set", "credits=1"}, "--set does not go with --listen"},
        {{"--input", "s.txt", "--status-line", "x"}, "--status-line does not go with --input"},
        {{"--session", "1:Jo:s.txt", "--status-line", "x"}, "--session does not go with --status-line"},
        {{"--idle-minutes", "5"}, "--idle-minutes goes only with --listen, --ssh, --web or --console"},
        {{"--input", "s.txt", "--utf8"}, "--utf8 goes only with --listen, --ssh, --web or --console"},
        {{"--session", "1:Jo:s.txt", "--per-address", "3"}, "--per-address goes only with --listen, --ssh, --web or --console"},
        {{"--listen", "2323", "--drive", "D=/tmp", "--carrier-drop-at", "2", "--receive-busy", "1",
          "--port-free-at", "3", "--terminate-at-receive", "4", "--queue-full-at", "5", "--no-go-ahead",
          "--port-input", "x", "--fail-logoff-save"},
         ""},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine p = sim::parse_command_line(c.args);
        // Looks at the first character only: an empty string means the line must parse, so the
        // pointer may not be null.
        if (*c.error == '\0') {
            EXPECT_EQ(p.kind, Kind::Run) << p.error;
        } else {
            EXPECT_EQ(p.kind, Kind::Error) << c.error;
            EXPECT_EQ(p.error, c.error);
        }
    }
}

// Without a certificate the browser front is plain HTTP: it takes only a loopback address, and
// the refusal names both ways to serve the network.
TEST(Options, WebWithoutACertificateBindsOnlyLoopback) {
    const struct {
        std::vector<std::string> args;
        const char* web;  // as parsed; empty: refused
    } cases[] = {
        {{"--web", "8080"}, "127.0.0.1:8080"},
        {{"--web", "127.0.0.2:80"}, "127.0.0.2:80"},
        {{"--web", "[::1]:8080"}, "[::1]:8080"},
        {{"--web", "localhost:8080"}, "localhost:8080"},
        {{"--web", "0.0.0.0:8080"}, ""},
        {{"--web", "[::]:8080"}, ""},
        {{"--web", "192.168.1.2:8080"}, ""},
        {{"--web", "0.0.0.0:443", "--web-cert", "c.pem", "--web-key", "k.pem"}, "0.0.0.0:443"},
        {{"--web", "8080", "--web-cert", "c.pem"}, ""},
        {{"--web-origin", "https://bbs.example"}, ""},
        {{"--web", "8080", "--web-origin", "bbs.example"}, ""},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine p = sim::parse_command_line(c.args);
        if (*c.web != '\0') {
            ASSERT_EQ(p.kind, Kind::Run) << p.error;
            EXPECT_EQ(p.run.web, c.web);
        } else {
            // The message prints the second word, so each row needs two words or more.
            EXPECT_EQ(p.kind, Kind::Error) << c.args[1];
        }
    }
    // The sysop's console takes the same rule, and a port of its own.
    const struct {
        std::vector<std::string> args;
        const char* console;  // as parsed; empty: refused
    } consoles[] = {
        {{"--console", "8081"}, "127.0.0.1:8081"},
        {{"--console", "0", "--web", "0"}, "127.0.0.1:0"},
        {{"--console", "0.0.0.0:8081"}, ""},
        {{"--console", "0.0.0.0:443", "--web-cert", "c.pem", "--web-key", "k.pem"}, "0.0.0.0:443"},
        {{"--console", "8080", "--web", "127.0.0.1:8080"}, ""},
        {{"--console", "no-port:"}, ""},
    };
    for (const auto& c : consoles) {
        const ParsedCommandLine p = sim::parse_command_line(c.args);
        if (*c.console != '\0') {
            ASSERT_EQ(p.kind, Kind::Run) << p.error;
            EXPECT_EQ(p.run.console, c.console);
        } else {
            EXPECT_EQ(p.kind, Kind::Error) << c.args[1];
        }
    }
    const ParsedCommandLine open = sim::parse_command_line({"--web", "0.0.0.0:8080"});
    EXPECT_NE(open.error.find("--web-cert FILE --web-key FILE"), std::string::npos) << open.error;
    EXPECT_NE(open.error.find("reverse proxy"), std::string::npos) << open.error;
    // The refusal must stay on one line, however much advice it carries.
    EXPECT_EQ(open.error.find('\n'), std::string::npos);
}

// Each command fills its own part of the result: user_show, account, who or run. The kind is
// therefore asserted before the fields are read.
TEST(Options, UserShowAndHelp) {
    ParsedCommandLine p = sim::parse_command_line({"user", "show", "Jo Caller", "--users", "u.dat"});
    ASSERT_EQ(p.kind, Kind::UserShow);
    EXPECT_EQ(p.user_show.name, "Jo Caller");
    EXPECT_EQ(p.user_show.users, "u.dat");
    EXPECT_EQ(sim::parse_command_line({"--help"}).kind, Kind::Help);

    p = sim::parse_command_line({"user", "add", "Ann", "--dir", "bbs"});
    ASSERT_EQ(p.kind, Kind::UserAdd);
    EXPECT_EQ(p.account.name, "Ann");
    // Without --users the path is built from --dir, so "bbs" gives "bbs/users.dat". With neither
    // option it is plain "users.dat", with no "./" in front.
    EXPECT_EQ(p.account.users, "bbs/users.dat");
    p = sim::parse_command_line({"user", "passwd", "Ann"});
    ASSERT_EQ(p.kind, Kind::UserPasswd);
    EXPECT_EQ(p.account.users, "users.dat");
    p = sim::parse_command_line({"user", "key", "remove", "Ann Other", "3", "--dir", "bbs"});
    ASSERT_EQ(p.kind, Kind::UserKeyRemove) << p.error;
    EXPECT_EQ(p.account.name, "Ann Other");
    // Zero is refused as a key number in the table of bad options, and so is leaving the number
    // out.
    EXPECT_EQ(p.account.key_number, 3u);
    EXPECT_EQ(p.account.users, "bbs/users.dat");
    EXPECT_EQ(sim::parse_command_line({"user", "key", "add", "Ann"}).kind, Kind::UserKeyAdd);
    p = sim::parse_command_line({"--listen", "2323", "--idle-minutes", "0", "--utf8"});
    ASSERT_EQ(p.kind, Kind::Run) << p.error;
    EXPECT_EQ(p.run.listen, "127.0.0.1:2323");
    // Zero minutes is a valid value here, whereas -1 is an error.
    EXPECT_EQ(p.run.idle_minutes, 0);
    EXPECT_TRUE(p.run.utf8);
    EXPECT_EQ(sim::parse_command_line({"--listen", "[::1]:2323"}).run.listen, "[::1]:2323");
    p = sim::parse_command_line({"who", "--dir=bbs"});
    ASSERT_EQ(p.kind, Kind::Who);
    EXPECT_EQ(p.who.dir, "bbs");
}

// The usage, the completion and the manual's check are made from these tables: each command and
// each of its options as listed is one the parser takes, and an option of a run the parser takes
// is in the table under its name.
TEST(Options, TheSummariesAreWhatTheParserTakes) {
    // Replaces a placeholder from the tables with a word the parser can accept: a number for N, a
    // drive mapping for L=DIR, and "x" for the rest. A new placeholder that needs a special form
    // must be added here, or the loops below fail on it.
    const auto example = [](const std::string& word) -> std::string {
        if (word == "N") return "2";
        if (word == "L=DIR") return "D=/srv/dos";
        return "x";
    };
    for (const sim::CommandSummary& command : sim::commands()) {
        std::vector<std::string> args;
        for (const std::string& list : {command.words, command.operands}) {
            std::istringstream words(list);
            // Command words are used as they stand and operands go through example(). The braces
            // copy both strings, so the two lists are told apart by their text and not by address.
            for (std::string word; words >> word;) args.push_back(list == command.words ? word : example(word));
        }
        const ParsedCommandLine alone = sim::parse_command_line(args);
        EXPECT_NE(alone.kind, Kind::Error) << sim::synopsis(command) << ": " << alone.error;
        // Options are tried one at a time on a fresh copy of the bare command, and adding one must
        // leave the kind as it was.
        for (const sim::OptionSummary& option : command.options) {
            std::vector<std::string> with = args;
            with.push_back(option.name);
            with.push_back(example(option.value));
            const ParsedCommandLine p = sim::parse_command_line(with);
            EXPECT_EQ(p.kind, alone.kind) << sim::synopsis(command) << " " << option.name << ": " << p.error;
        }
        // The newline makes the synopsis match up to the end of its line, so one that is merely
        // the start of a longer synopsis does not pass.
        EXPECT_NE(sim::usage_text().find(sim::synopsis(command) + "\n"), std::string::npos) << sim::synopsis(command);
    }
    for (const sim::OptionSummary& option : sim::run_options()) {
        EXPECT_NE(sim::usage_text().find("  " + option.name + (option.value.empty() ? "" : " " + option.value)),
                  std::string::npos)
            << option.name;
        EXPECT_FALSE(option.help.empty()) << option.name;
    }
    // A parser that took everything would pass the loops above, so one unknown option must fail.
    EXPECT_EQ(sim::parse_command_line({"--no-such-option"}).kind, Kind::Error);
}

// The whole text must be a number: "12a" and a bare "0x" give nothing, not the part that could be
// read. 0x1F is 16 + 15 = 31.
TEST(Options, Numbers) {
    EXPECT_EQ(sim::parse_number("42"), 42);
    EXPECT_EQ(sim::parse_number("-7"), -7);
    EXPECT_EQ(sim::parse_number("0x1F"), 31);
    EXPECT_EQ(sim::parse_number(""), std::nullopt);
    EXPECT_EQ(sim::parse_number("12a"), std::nullopt);
    EXPECT_EQ(sim::parse_number("0x"), std::nullopt);
}

}  // namespace
