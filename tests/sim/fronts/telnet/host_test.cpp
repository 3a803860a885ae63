// marrick-sim serving telnet callers through real sockets on 127.0.0.1: the whole call, the
// option negotiation, the keys, the host's refusals, a dropped connection and an idle caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"
#include "user_records.h"

namespace {

using namespace telnettest;
using testsupport::count;

constexpr char IAC = '\xff';
// WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY, DO NAWS, DO TTYPE.
const std::string kOffers("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f\xff\xfd\x18", 18);

std::string who(const Node& node) {
    return testsupport::run_process(testsupport::marrick_sim_path(), {"who", "--dir", node.dir()}, "", 30).out;
}

TEST(TelnetHost, WholeCallFromLoginToGoodbye) {
    Node node;
    Host host(node, {"--nodes", "4"});
    {
        Caller jo(host.port(), Answers::AgreeAll, "ANSI", 30);
        jo.log_in("jo caller", "secret99");
        EXPECT_EQ(jo.wait_for("Welcome, Jo Caller.\r\n").find("secret99"), std::string::npos);
        jo.wait_for(kMenuPrompt);
        // who.txt is written beside the loop, a moment after the change.
        EXPECT_TRUE(wait_until([&node] { return who(node).find("Jo Caller\n") != std::string::npos; })) << who(node);
        EXPECT_NE(who(node).find("   1  "), std::string::npos);
        jo.send("X\r\n");
        jo.wait_for("Thank you for using the Paywick.");
        jo.wait_for(kGoodbye);
        EXPECT_TRUE(jo.wait_closed());
        EXPECT_EQ(jo.raw().rfind(kOffers, 0), 0u);  // the offers come before anything else
        EXPECT_EQ(jo.text().find("secret99"), std::string::npos);  // the password is not echoed
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    // The connect is the host's, before any node: the node is the caller's once its login succeeds.
    for (const char* line : {"node 0: telnet: connect from 127.0.0.1:", "node 1: telnet: login Jo Caller\n",
                             "node 1: door started: ", "node 1: door ended with exit code 0\n",
                             "node 1: telnet: connection closed\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("secret99"), std::string::npos);
    EXPECT_EQ(host.err().find("secret99"), std::string::npos);
    // The first call filed the account's record, with the window's height as its screen lines.
    const testsupport::ProcessResult shown = testsupport::run_process(
        testsupport::marrick_sim_path(), {"user", "show", "Jo Caller", "--dir", node.dir()}, "", 30);
    EXPECT_NE(shown.out.find("screen_lines=30\n"), std::string::npos) << shown.out << shown.err;
    EXPECT_FALSE(node.exists("who.txt"));
}

// A window resized during the call pages the next screen to its new height; the caller's own
// setting is what the record keeps afterwards.
TEST(TelnetHost, AWindowResizedDuringTheCallPagesToItsNewHeight) {
    Node node;
    std::string lines;
    for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
    node.write("tollex.txt", lines);
    Host host(node, {});
    {
        Caller jo(host.port(), Answers::AgreeAll, "ANSI", 30);
        jo.log_in("Jo Caller", "secret99");
        jo.wait_for(kMenuPrompt);
        // NAWS: 80 columns, 12 rows; and a repeat of it, which changes nothing more.
        const std::string naws{IAC, '\xfa', '\x1f', 0, 80, 0, 12, IAC, '\xf0'};
        jo.send(naws + naws + "I\r\n");
        const std::string page = jo.wait_for("'quit' to stop> ");
        // Four heading lines, then the text to the twelfth line.
        EXPECT_NE(page.find("line 8\r"), std::string::npos) << page;
        EXPECT_EQ(page.find("line 9\r"), std::string::npos) << page;
        jo.send("\r\n");
        const std::string next = jo.wait_for("'quit' to stop> ");
        EXPECT_NE(next.find("line 20\r"), std::string::npos) << next;
        EXPECT_EQ(next.find("line 21\r"), std::string::npos) << next;
        jo.send("quit\r\n");
        jo.wait_for(kMenuPrompt);
        jo.send("X\r\n");
        jo.wait_for(kGoodbye);
    }
    host.stop();
    const testsupport::ProcessResult shown = testsupport::run_process(
        testsupport::marrick_sim_path(), {"user", "show", "Jo Caller", "--dir", node.dir()}, "", 30);
    EXPECT_NE(shown.out.find("screen_lines=30\n"), std::string::npos) << shown.out << shown.err;
}

TEST(TelnetHost, CallersThatAgreeRefuseOrSayNothingAllGetIn) {
    Node node;
    Host host(node, {});
    for (const Answers answers : {Answers::AgreeAll, Answers::RefuseAll, Answers::None}) {
        Caller c(host.port(), answers);
        c.log_in("Jo Caller", "secret99");
        c.wait_for(kMenuPrompt);
        c.send("x\r\n");
        c.wait_for(kGoodbye);
        EXPECT_TRUE(c.wait_closed());
        // After its offers the host negotiates nothing more but the one terminal type request
        // to a caller that said it would tell: no refusal is ever answered.
        const size_t more = count(c.raw().substr(kOffers.size()), std::string(1, IAC));
        EXPECT_EQ(more, answers == Answers::AgreeAll ? 2u : 0u) << static_cast<int>(answers);
    }
}

TEST(TelnetHost, EveryEnterFormAndDelete) {
    Node node;
    Host host(node, {});
    struct Keys {
        std::string name;
        std::string password;
        std::string choice;
    };
    const std::vector<Keys> calls = {
        {"Jo Caller\r\n", "secret99\r\n", "X\r\n"},
        {std::string("Jo Caller\r\0", 11), std::string("secret99\r\0", 10), std::string("X\r\0", 3)},
        {"Jo Caller\n", "secret99\n", "X\n"},
        {"Jo Cx\x7f" "aller\r", "secret9\x08" "99\r", "Q\x7fX\r"},
    };
    for (const Keys& k : calls) {
        Caller c(host.port(), Answers::None);
        c.wait_for("User name: ");
        c.send(k.name);
        c.wait_for("Password: ");
        c.send(k.password);
        c.wait_for(kMenuPrompt);
        c.send(k.choice);
        const std::string rest = c.wait_for(kGoodbye);
        // One Enter each: no second, empty line reached the door's menu.
        EXPECT_EQ(count(rest, kMenuPrompt), 0u) << testing::PrintToString(k.choice);
        EXPECT_TRUE(c.wait_closed());
    }
}

TEST(TelnetHost, IacInTheDoorsOutputIsDoubled) {
    Node node;
    Host host(node, {}, {testsupport::link_door(), "attach", "print:A\xff" "B\\r", "exit:0"});
    Caller c(host.port(), Answers::AgreeAll);
    c.log_in("Jo Caller", "secret99");
    c.wait_for(kGoodbye);
    EXPECT_NE(c.raw().find("A\xff\xff" "B\r\n"), std::string::npos);
    EXPECT_NE(c.text().find("A\xff" "B\r\n"), std::string::npos);
}

// The end of a program that the door started (service 22) is not the door's: the caller stays in
// the call, the door reads on, and the goodbye and the logoff come once, at the door's own end.
TEST(TelnetHost, AProgramTheDoorStartedEndsWithinTheCall) {
    Node node;
    ASSERT_EQ(symlink(testsupport::test_door("started_program").c_str(), node.path("GAMES").c_str()), 0);
    Host host(node, {}, {testsupport::link_door(), "attach", "lock", "startcaptured:1:GAMES chatter 0", "started",
                         "unlock", "startedend", "read", "exit:0"});
    Caller c(host.port());
    c.log_in("Jo Caller", "secret99");
    EXPECT_EQ(c.wait_for("startedend\r\n").find(kGoodbye), std::string::npos);
    c.send("still here\r");
    EXPECT_EQ(c.wait_for("got=still here").find(kGoodbye), std::string::npos);
    c.wait_for(kGoodbye);
    EXPECT_TRUE(c.wait_closed());
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "door ended with exit code"), 1u) << log;
}

// A node is a seat for a caller who has logged in: connections still at the login hold none.
TEST(TelnetHost, AFullHostSaysSoAndAFreedNodeIsTakenAgain) {
    Node node;
    add_account(node, "Ann Other", "secret98");
    add_account(node, "Bo Third", "secret97");
    Host host(node, {"--nodes", "2"});
    // Two that say nothing keep no caller from a node.
    Caller silent(host.port(), Answers::None);
    Caller quiet(host.port(), Answers::None);
    silent.wait_for("User name: ");
    quiet.wait_for("User name: ");
    Caller first(host.port());
    first.log_in("Jo Caller", "secret99");
    first.wait_for("You are on node 1 of 2.\r\n");
    first.wait_for(kMenuPrompt);
    Caller waiting(host.port());
    waiting.wait_for("User name: ");
    Caller second(host.port());
    second.log_in("Ann Other", "secret98");
    second.wait_for("You are on node 2 of 2.\r\n");
    second.wait_for(kMenuPrompt);
    // Every node held by a logged-in caller: a new call is told at once, and one still logging
    // in is told when its login succeeds.
    Caller third(host.port());
    third.wait_for("All 2 nodes are busy. Please call again later.\r\n");
    EXPECT_TRUE(third.wait_closed());
    waiting.send("Bo Third\r\n");
    waiting.wait_for("Password: ");
    waiting.send("secret97\r\n");
    waiting.wait_for("All 2 nodes are busy. Please call again later.\r\n");
    EXPECT_TRUE(waiting.wait_closed());
    first.drop();
    // The lowest free node again, once the host has seen the first caller go.
    EXPECT_TRUE(wait_until([&host] {
        Caller next(host.port());
        if (next.read_until("User name: ").empty()) return false;
        next.send("Jo Caller\r\n");
        next.read_until("Password: ");
        next.send("secret99\r\n");
        return !next.read_until("You are on node 1 of 2.").empty();
    })) << "node 1 was never free again";
}

TEST(TelnetHost, OneCallerOneNode) {
    Node node;
    Host host(node, {});
    Caller jo(host.port());
    jo.log_in("Jo Caller", "secret99");
    jo.wait_for(kMenuPrompt);
    Caller again(host.port());
    again.log_in("JO CALLER", "secret99");
    again.wait_for("Jo Caller is already on node 1. Goodbye.\r\n");
    EXPECT_TRUE(again.wait_closed());
    // Refused before the host's welcome, which belongs to a call that goes on.
    EXPECT_EQ(again.text().find("Welcome"), std::string::npos) << again.text();
    // The first call goes on untouched.
    jo.send("X\r\n");
    jo.wait_for(kGoodbye);
    EXPECT_NE(node.read("activity.log").find("node 0: telnet: Jo Caller is already on node 1; refused"),
              std::string::npos);
}

TEST(TelnetHost, WrongPasswordAndUnknownNameAreRefusedAlikeThreeTimes) {
    Node node;
    node.write("users.dat", testsupport::user_record("Sysop", 0));  // a record without a password
    Host host(node, {});
    Caller c(host.port());
    c.log_in("Jo Caller", "wrong-one");
    const std::string wrong = c.wait_for("User name: ");
    c.send("No Such Person\r\n");
    c.wait_for("Password: ");
    c.send("secret99\r\n");
    const std::string unknown = c.wait_for("User name: ");
    EXPECT_EQ(wrong, unknown);
    EXPECT_EQ(wrong, "\r\nWrong user name or password.\r\n\r\nUser name: ");
    c.send("Sysop\r\n");
    c.wait_for("Password: ");
    c.send("anything1\r\n");
    c.wait_for("Wrong user name or password.\r\nToo many failed attempts. Goodbye.\r\n");
    EXPECT_TRUE(c.wait_closed());
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "telnet: login refused\n"), 3u) << log;
    for (const char* secret : {"wrong-one", "secret99", "anything1"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

// Links planted where the host writes (the temporary names it once used, and the files' own
// names) are never written through: the host replaces a link, never what it names.
TEST(TelnetHost, LinksWhereTheHostWritesAreNeverWrittenThrough) {
    Node node;
    testsupport::ScratchDir elsewhere;
    const std::vector<std::string> planted = {"who.txt.new", "passwords.dat.new", "who.txt"};
    for (const std::string& name : planted) {
        elsewhere.write(name, "not the host's\n");
        ASSERT_EQ(symlink(elsewhere.path(name).c_str(), node.path(name).c_str()), 0) << name;
    }
    Host host(node, {});
    {
        Caller c(host.port());
        c.wait_for("User name: ");
        c.send("new\r\n");
        c.wait_for("Choose a user name: ");
        c.send("Ann Other\r\n");
        c.wait_for("Choose a password: ");
        c.send("open sesame\r\n");
        c.wait_for("Password again: ");
        c.send("open sesame\r\n");
        c.wait_for(kMenuPrompt);
        EXPECT_NE(who(node).find("Ann Other\n"), std::string::npos) << who(node);
        c.send("X\r\n");
        c.wait_for(kGoodbye);
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    for (const std::string& name : planted) EXPECT_EQ(elsewhere.read(name), "not the host's\n") << name;
    struct stat st {};
    ASSERT_EQ(lstat(node.path("passwords.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(node.read("passwords.dat").find("Ann Other:$"), std::string::npos);
}

TEST(TelnetHost, ANewCallerRegistersAndCallsAgain) {
    Node node;
    Host host(node, {});
    {
        Caller c(host.port());
        c.wait_for("User name: ");
        c.send("new\r\n");
        c.wait_for("Choose a user name: ");
        c.send("jo caller\r\n");
        c.wait_for("That name is taken. Choose another.\r\nChoose a user name: ");
        c.send("Ann Other\r\n");
        c.wait_for("Choose a password: ");
        c.send("open sesame\r\n");
        c.wait_for("Password again: ");
        c.send("open sesame\r\n");
        c.wait_for("Welcome, Ann Other.\r\n");
        c.wait_for(kMenuPrompt);
        c.send("X\r\n");
        c.wait_for(kGoodbye);
        EXPECT_EQ(c.text().find("open sesame"), std::string::npos);
    }
    const std::string stored = node.read("passwords.dat");
    EXPECT_NE(stored.find("Ann Other:$y$"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("open sesame"), std::string::npos);
    Caller again(host.port());
    again.log_in("ann other", "open sesame");
    again.wait_for("Welcome, Ann Other.\r\n");
    EXPECT_NE(node.read("activity.log").find("telnet: new account Ann Other\n"), std::string::npos);
}

TEST(TelnetHost, ADroppedConnectionIsAHangUp) {
    Node node;
    Host host(node, {});
    {
        Caller c(host.port());
        c.log_in("Jo Caller", "secret99");
        c.wait_for(kMenuPrompt);
        c.drop();
    }
    ASSERT_TRUE(wait_until([&node] { return node.read("activity.log").find("connection closed") != std::string::npos; }));
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("node 1: telnet: hang-up\n"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: door ended with exit code 0\n"), std::string::npos) << log;
    // The who file is written after the log says the connection closed.
    EXPECT_TRUE(wait_until([&node] { return who(node).find("no callers") != std::string::npos; })) << who(node);
}

TEST(TelnetHost, AnIdleCallerIsWarnedThenDisconnected) {
    Node node;
    // A minute of machine time passes in 2 s: the other caller's password check and its door's
    // start must fit in it (in the sanitizer build, beside the whole suite, a tenth of a second).
    // The login's own limit would pass as fast, so it is off, and the caller at the login is
    // ended by the idle limit alone.
    Host host(node, {"--idle-minutes", "1", "--clock-rate", "30", "--login-seconds", "0"});
    Caller at_login(host.port());
    Caller in_door(host.port());
    in_door.log_in("Jo Caller", "secret99");
    in_door.wait_for(kMenuPrompt);
    // A key, unfinished: the idle minute starts here, at the menu, however long the start took.
    in_door.send("z");
    for (Caller* c : {&at_login, &in_door}) {
        c->wait_for("Are you still there? Without a keystroke you are disconnected in 30 seconds.\r\n", 30s);
        c->wait_for("Disconnected after 1 minute without a keystroke.\r\n", 30s);
        EXPECT_TRUE(c->wait_closed(10s));
    }
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "telnet: idle disconnect\n"), 2u) << log;
}

}  // namespace

namespace {

TEST(TelnetHost, StoppingTheHostEndsEveryCallAndKeepsTheRecords) {
    Node node;
    Host host(node, {});
    Caller in_door(host.port());
    in_door.log_in("Jo Caller", "secret99");
    in_door.wait_for(kMenuPrompt);
    Caller at_login(host.port());
    at_login.wait_for("User name: ");
    EXPECT_EQ(host.stop(), 130) << host.err();
    for (Caller* c : {&in_door, &at_login}) {
        c->wait_for("The host is shutting down. Goodbye.\r\n");
        EXPECT_TRUE(c->wait_closed());
    }
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("node 1: door ended"), std::string::npos) << log;
    // Counted as a sysop reads it: one door is "1 door".
    EXPECT_NE(log.find(" told, 1 door ended, 0 signalled\n"), std::string::npos) << log;
    EXPECT_FALSE(node.exists("who.txt"));
    const testsupport::ProcessResult shown = testsupport::run_process(
        testsupport::marrick_sim_path(), {"user", "show", "Jo Caller", "--dir", node.dir()}, "", 30);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
}

}  // namespace

namespace {

// A door that goes on writing after its caller has gone must reach nobody: not the next caller,
// whose socket may have been given the gone caller's descriptor number.
TEST(TelnetHost, ADoorsLastWordsAfterAHangUpReachNoOtherCaller) {
    Node node;
    Host host(node, {"--nodes", "5"}, {testsupport::link_door(), "attach", "sleep:1", "print:LEAK\\r", "exit:0"});
    {
        Caller gone(host.port());
        gone.log_in("Jo Caller", "secret99");
        gone.wait_for("Welcome, Jo Caller.\r\n");
        gone.drop();
    }
    // Enough new callers that one of them is handed the lowest free descriptor numbers.
    std::vector<std::unique_ptr<Caller>> next;
    for (int i = 0; i < 4; ++i) {
        next.push_back(std::make_unique<Caller>(host.port()));
        next.back()->wait_for("User name: ");
    }
    // The door's last words are out once the host has seen it end.
    ASSERT_TRUE(wait_until([&node] { return node.read("activity.log").find("door ended") != std::string::npos; }))
        << "the door never ended:\n" << node.read("activity.log");
    for (auto& c : next) {
        EXPECT_FALSE(c->wait_closed(10ms));
        EXPECT_EQ(c->text().find("LEAK"), std::string::npos) << c->text();
    }
}

}  // namespace

namespace {

// Box drawing and a block in code page 437: raw for a BBS terminal, UTF-8 for a terminal whose
// type says it speaks it, and UTF-8 for everyone with --utf8.
TEST(TelnetHost, TheDoorsCp437ReachesEachTerminalAsItShowsIt) {
    const std::vector<std::string> door = {testsupport::link_door(), "attach", "print:\xc4\xb3\xdb\\r", "exit:0"};
    const std::string raw = "\xc4\xb3\xdb\r\n";
    const std::string utf8 = "\xe2\x94\x80\xe2\x94\x82\xe2\x96\x88\r\n";
    struct Case {
        std::vector<std::string> options;
        std::string terminal;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{{{}, "SyncTERM", raw},
                                           {{}, "ANSI", raw},
                                           {{}, "XTERM-256COLOR", utf8},
                                           {{}, "linux", utf8},
                                           {{"--utf8"}, "ANSI", utf8}}) {
        Node node;
        Host host(node, c.options, door);
        Caller caller(host.port(), Answers::AgreeAll, c.terminal);
        caller.log_in("Jo Caller", "secret99");
        const std::string seen = caller.wait_for(kGoodbye);
        EXPECT_NE(seen.find(c.shown), std::string::npos) << c.terminal << ": " << testing::PrintToString(seen);
    }
}

}  // namespace

namespace {

// The second host fails before it serves anyone, and leaves its empty directory empty: no user
// file and no SSH host key of its making.
TEST(TelnetHost, AnAddressInUseStopsTheSecondHost) {
    Node first_node;
    Host first(first_node, {});
    for (const char* front : {"--listen", "--ssh"}) {
        testsupport::ScratchDir second_node;
        const testsupport::ProcessResult r = testsupport::run_process(
            testsupport::marrick_sim_path(),
            {front, "127.0.0.1:" + std::to_string(first.port()), "--dir", second_node.dir()}, "", 30);
        EXPECT_EQ(r.exit_code, 64) << front;
        EXPECT_NE(r.err.find("Address already in use"), std::string::npos) << front << ": " << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(second_node.dir())) << front;
    }
}

// logrotate moves the log aside and sends SIGHUP: the host goes on serving, the next line opens
// a new file at the old name, and the moved file gets nothing more.
TEST(TelnetHost, HangupSignalOpensTheLogAnew) {
    Node node;
    Host host(node, {});
    const std::string moved = node.path("activity.log.1");
    ASSERT_EQ(rename(node.path("activity.log").c_str(), moved.c_str()), 0);
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    ASSERT_TRUE(wait_until([&node] { return node.exists("activity.log"); }));
    {
        Caller jo(host.port());
        jo.log_in("Jo Caller", "secret99");
        jo.wait_for(kMenuPrompt);
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(log.find("node 0: marrick-sim: activity log opened anew (SIGHUP)\n"), 20u) << log;
    EXPECT_NE(log.find("node 1: telnet: login Jo Caller\n"), std::string::npos) << log;
    const std::string old = node.read("activity.log.1");
    EXPECT_NE(old.find("telnet: listening on"), std::string::npos) << old;
    EXPECT_EQ(old.find("login Jo Caller"), std::string::npos) << old;
}

}  // namespace

namespace {

// The host's door starter: its child of that name.
pid_t door_starter_of(pid_t host) {
    std::ifstream children("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children");
    for (pid_t child; children >> child;) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "door-starter") return child;
    }
    return -1;
}

}  // namespace

// The door is exec'd beside the loop: an exec that fails comes back after the host has gone on,
// and the caller is told as when a start fails at once; the node is free for the next caller.
TEST(TelnetHost, ADoorThatCannotBeExecutedIsToldAndItsNodeTakenAgain) {
    Node node;
    node.write("not-a-program", "neither a script nor a program\n");
    ASSERT_EQ(chmod(node.path("not-a-program").c_str(), 0755), 0);
    Host host(node, {"--nodes", "1"}, {node.path("not-a-program")});
    for (int call = 0; call < 2; ++call) {
        Caller c(host.port());
        c.log_in("jo caller", "secret99");
        c.wait_for("Sorry, the door cannot be started just now. Goodbye.\r\n");
        EXPECT_TRUE(c.wait_closed());
    }
    ASSERT_TRUE(wait_until([&node] { return count(node.read("activity.log"), "connection closed") == 2; }));
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "the door cannot be started: cannot start the door " + node.path("not-a-program") +
                             ": Exec format error"),
              2u)
        << log;
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// Without its starter the host cannot see its doors end: it ends them rather than wait on them
// for ever, refuses further starts, and goes on serving and stops as ever.
TEST(TelnetHost, ADoorStarterThatDiesTakesItsDoorsAndNoneStartsAfter) {
    Node node;
    Host host(node, {"--nodes", "2"});
    Caller jo(host.port());
    jo.log_in("jo caller", "secret99");
    jo.wait_for(kMenuPrompt);
    const pid_t starter = door_starter_of(host.pid());
    ASSERT_GT(starter, 0);
    ASSERT_EQ(kill(starter, SIGKILL), 0);
    EXPECT_TRUE(jo.wait_closed());
    ASSERT_TRUE(wait_until([&node] { return node.read("activity.log").find("door ended by signal 9") != std::string::npos; }))
        << node.read("activity.log");
    EXPECT_NE(node.read("activity.log").find("the door starter has ended, so the host cannot see the door"),
              std::string::npos);
    Caller again(host.port());
    again.log_in("jo caller", "secret99");
    again.wait_for("Sorry, the door cannot be started just now. Goodbye.\r\n");
    EXPECT_TRUE(again.wait_closed());
    EXPECT_EQ(host.stop(), 130) << host.err();
}
