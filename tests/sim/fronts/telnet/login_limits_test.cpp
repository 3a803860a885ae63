// The host's login under attack, through real sockets on 127.0.0.1: what a caller types ahead,
// how long a login may take, how many calls one address may hold, how failures and new accounts
// are bounded across calls, an oversized subnegotiation, and what a call leaves in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using testsupport::count;

const std::string kRefused = "Wrong user name or password.\r\n";

TEST(TelnetLogin, KeysTypedAheadAreEchoedAsThePromptTheyAnswerSays) {
    Node node;
    Host host(node, {});
    struct Paste {
        std::string keys;
        std::string shown;  // what the caller sees of the keys, up to the welcome
    };
    const std::vector<Paste> pastes = {
        {"Jo Caller\rsecret99\r", "Jo Caller\r\n"},
        {"Jo Caller\r\nsecret99\r\n", "Jo Caller\r\n"},
        {"Jo Caller\nsecret99\n", "Jo Caller\r\n"},
    };
    for (const Paste& p : pastes) {
        Caller c(host.port(), Answers::None);
        c.wait_for("User name: ");
        c.send(p.keys);
        const std::string seen = c.wait_for("Welcome, Jo Caller.\r\n");
        EXPECT_EQ(seen.rfind(p.shown, 0), 0u) << testing::PrintToString(p.keys) << seen;
        for (const char* secret : {"secret99", "guess-one", "secret", "guess"}) {
            EXPECT_EQ(c.text().find(secret), std::string::npos) << secret << " in " << c.text();
        }
        c.wait_for(kMenuPrompt);
        c.send("X\r\n");
        c.wait_for(kGoodbye);
    }
}

// What a caller types before a refused password's answer is shown (the password again, or a whole
// next login) is wiped, not fed to the name prompt that follows, which would show it.
TEST(TelnetLogin, KeysTypedBeforeARefusalIsShownAreWiped) {
    Node node;
    add_account(node, "Alice", "Secret1");
    Host host(node, {});
    struct Case {
        std::string name;
        std::string keys;  // sent in one write at the password prompt
    };
    const Case cases[] = {
        {"Alice\r", "Secret2\rSecret3\r"},
        {"Jo Caller\r\n", "guess-one\r\nJo Caller\r\nsecret99\r\n"},
        {"Alice\r", "\rSecret3\r"},  // an empty password, refused without a check
    };
    for (const Case& c : cases) {
        Caller caller(host.port(), Answers::None);
        caller.wait_for("User name: ");
        caller.send(c.name);
        caller.wait_for("Password: ");
        caller.send(c.keys);
        caller.wait_for(kRefused);
        caller.send("Jo Caller\r");
        EXPECT_EQ(caller.wait_for("Password: "), "\r\nUser name: Jo Caller\r\nPassword: ") << testing::PrintToString(c.keys);
        caller.send("secret99\r");
        caller.wait_for(kMenuPrompt);
        for (const char* secret : {"Secret", "guess-one", "secret99"}) {
            EXPECT_EQ(caller.text().find(secret), std::string::npos) << secret << " in " << caller.text();
        }
        caller.send("X\r");
        caller.wait_for(kGoodbye);
    }
}

TEST(TelnetLogin, ALoginHasItsOwnTimeLimit) {
    Node node;
    // A minute of machine time passes in a second; keys that never finish a login do not help.
    Host host(node, {"--login-seconds", "60", "--idle-minutes", "0", "--clock-rate", "60"});
    Caller c(host.port());
    c.wait_for("User name: ");
    c.send("Jo Cal");
    c.wait_for("No login within 60 seconds. Goodbye.\r\n", 10s);
    EXPECT_TRUE(c.wait_closed(10s));
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_NE(node.read("activity.log").find("node 0: telnet: no login within 60 seconds; the connection is closed\n"),
              std::string::npos);
}

TEST(TelnetLogin, ANulIsNoKeystroke) {
    Node node;
    // A minute of machine time passes in 2 s: the other caller's password check and its door's
    // start must fit in it (in the sanitizer build, beside the whole suite, a tenth of a second).
    Host host(node, {"--login-seconds", "0", "--idle-minutes", "1", "--clock-rate", "30"});
    Caller at_login(host.port(), Answers::None);
    Caller in_door(host.port(), Answers::None);
    in_door.log_in("Jo Caller", "secret99");
    in_door.wait_for(kMenuPrompt);
    // A key, unfinished: the idle minute starts here, at the menu, however long the start took.
    in_door.send("z");
    for (Caller* c : {&at_login, &in_door}) {
        c->wait_for("Are you still there?", 30s);
        // What a terminal's own keep-alive sends: it takes no key, so the warning stands.
        c->send(std::string(4, '\0'));
        const std::string rest = c->wait_for("Disconnected after 1 minute without a keystroke.\r\n", 30s);
        EXPECT_EQ(count(rest, "Are you still there?"), 0u) << rest;
        EXPECT_TRUE(c->wait_closed(10s));
    }
}

TEST(TelnetLogin, OneAddressHoldsAtMostItsShareOfTheNodes) {
    Node node;
    add_account(node, "Ann Other", "secret98");
    add_account(node, "Bo Third", "secret97");
    Host host(node, {"--nodes", "4", "--per-address", "2"});
    Caller first(host.port());
    first.log_in("Ann Other", "secret98");
    first.wait_for(kMenuPrompt);
    Caller second(host.port());
    second.log_in("Jo Caller", "secret99");
    second.wait_for(kMenuPrompt);
    // Two seats taken from the address: a third call is told at once.
    Caller third(host.port());
    third.wait_for("There are 2 calls from your address already. Please call again later.\r\n");
    EXPECT_TRUE(third.wait_closed());
    EXPECT_EQ(third.text().find("User name: "), std::string::npos);
    // The two calls go on untouched.
    second.send("X\r\n");
    second.wait_for("Goodbye from Marrick BBS.");
    EXPECT_EQ(host.stop(), 130) << host.err();
    EXPECT_NE(node.read("activity.log").find(" refused: 2 calls from 127.0.0.1 already\n"), std::string::npos);
}

// The machine time of each "login refused" line, in seconds since the day began.
std::vector<int> refusal_times(const std::string& log) {
    std::vector<int> times;
    for (size_t at = log.find("telnet: login refused\n"); at != std::string::npos;
         at = log.find("telnet: login refused\n", at + 1)) {
        const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::string clock = log.substr(line + 11, 8);  // "2026-12-22 HH:MM:SS"
        times.push_back(std::atoi(clock.c_str()) * 3600 + std::atoi(clock.c_str() + 3) * 60 +
                        std::atoi(clock.c_str() + 6));
    }
    return times;
}

TEST(TelnetLogin, FailuresSlowTheNextCallsAnswersAlike) {
    Node node;
    // A minute of machine time passes in a second: the waits are machine time. The login's own
    // limit is off, as these waits add up to more.
    Host host(node, {"--clock-rate", "60", "--clock", "2026-12-22T10:00:00", "--login-seconds", "0"});
    std::vector<std::string> refusals;
    for (int call = 0; call < 3; ++call) {
        Caller c(host.port());
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A wrong password and an unknown name, in turn: each answer the same.
            c.log_in(attempt % 2 == 0 ? "Jo Caller" : "No Such Person", "guess-" + std::to_string(attempt));
            refusals.push_back(c.wait_for(kRefused, 60s));
        }
        EXPECT_TRUE(c.wait_closed(60s));
    }
    for (const std::string& r : refusals) EXPECT_EQ(r, refusals.front());
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    const std::vector<int> times = refusal_times(log);
    ASSERT_EQ(times.size(), 9u) << log;
    // From the fourth failure on, each answer waits 1, 2, 4, ... seconds more than the last;
    // the gaps hold a hash and a round trip besides, and the log's clock counts whole seconds.
    for (size_t i = 4; i < times.size(); ++i) {
        const int wait = std::min(30, 1 << (i - 3));
        EXPECT_GE(times[i] - times[i - 1], wait - 1) << i << "\n" << log;
    }
    // Said once a minute for the address, not once a failure.
    const size_t slowed = count(log, "failed logins from 127.0.0.1 in the last 15 minutes; its answers are slowed\n");
    EXPECT_GE(slowed, 1u) << log;
    EXPECT_LE(slowed, static_cast<size_t>((times.back() - times[2]) / 60 + 1)) << log;
}

TEST(TelnetLogin, NewAccountsAreBoundedPerAddressAndNamesAreChecked) {
    Node node;
    Host host(node, {"--registrations-per-hour", "1"});
    {
        Caller c(host.port());
        c.wait_for("User name: ");
        c.send("new\r\n");
        c.wait_for("Choose a user name: ");
        for (const char* bad : {"Ann:Other", "Ann/Other", "Ann\\Other"}) {
            c.send(std::string(bad) + "\r\n");
            c.wait_for("A user name holds no ':', '\\' or '/'.\r\nChoose a user name: ");
        }
        c.send("Ann\x01 Other\r\n");
        c.wait_for("A user name holds letters, digits, blanks and punctuation only.\r\nChoose a user name: ");
        c.send("Ann Other\r\n");
        c.wait_for("Choose a password: ");
        c.send("open sesame\r\nopen sesame\r\n");
        c.wait_for("Welcome, Ann Other.\r\n");
        c.wait_for(kMenuPrompt);
        c.send("X\r\n");
        c.wait_for(kGoodbye);
    }
    {
        // The address has had its new account for the hour; a known caller still gets in.
        Caller c(host.port());
        c.wait_for("User name: ");
        c.send("NEW\r\n");
        c.wait_for("No more new accounts can be made from your address just now. Please try later.\r\n\r\n"
                   "User name: ");
        c.send("Ann Other\r\n");
        c.wait_for("Password: ");
        c.send("open sesame\r\n");
        c.wait_for(kMenuPrompt);
        c.send("X\r\n");
        c.wait_for(kGoodbye);
    }
}

TEST(TelnetLogin, TakenNamesAreFailures) {
    Node node;
    Host host(node, {});
    Caller c(host.port());
    c.wait_for("User name: ");
    c.send("new\r\n");
    for (int i = 0; i < 2; ++i) {
        c.wait_for("Choose a user name: ");
        c.send("jo caller\r\n");
        c.wait_for("That name is taken. Choose another.\r\n");
    }
    c.wait_for("Choose a user name: ");
    c.send("JO CALLER\r\n");
    c.wait_for("That name is taken. Choose another.\r\nToo many failed attempts. Goodbye.\r\n");
    EXPECT_TRUE(c.wait_closed());
}

TEST(TelnetLogin, AnOversizedSubnegotiationIsDroppedWhole) {
    Node node;
    Host host(node, {});
    Caller c(host.port(), Answers::None);
    c.wait_for("User name: ");
    // Longer than libtelnet's own buffer: its tail must not become the caller's keys. Twice,
    // logged once.
    const std::string oversized = std::string("\xff\xfa\x18\x00", 4) + std::string(20000, 'A') + "\xff\xf0";
    c.send(oversized + oversized + "Jo Caller\r");
    c.wait_for("Password: ");
    c.send("secret99\r");
    c.wait_for("Welcome, Jo Caller.\r\n");
    EXPECT_EQ(c.text().find("AAAA"), std::string::npos) << c.text().substr(0, 400);
    c.wait_for(kMenuPrompt);
    c.send("X\r\n");
    c.wait_for(kGoodbye);
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(count(log, "telnet: a subnegotiation longer than 1024 bytes was dropped\n"), 1u) << log;
    EXPECT_NE(log.find("telnet: login Jo Caller\n"), std::string::npos) << log;
}

TEST(TelnetLogin, TheWindowsHeightIsTheCallsNotTheCallersSetting) {
    Node node;
    Host host(node, {});
    const auto lines_stored = [&node] {
        const testsupport::ProcessResult shown = testsupport::run_process(
            testsupport::marrick_sim_path(), {"user", "show", "Jo Caller", "--dir", node.dir()}, "", 30);
        const size_t at = shown.out.find("screen_lines=");
        return at == std::string::npos ? std::string("?") : shown.out.substr(at, shown.out.find('\n', at) - at);
    };
    // The first call files the record with its window; a later call's window is its own.
    for (const int rows : {30, 50, 40}) {
        Caller c(host.port(), Answers::AgreeAll, "ANSI", rows);
        c.log_in("Jo Caller", "secret99");
        c.wait_for(kMenuPrompt);
        c.send("X\r\n");
        c.wait_for(kGoodbye);
        EXPECT_TRUE(c.wait_closed());
        EXPECT_EQ(lines_stored(), "screen_lines=30") << rows;
    }
}

}  // namespace
