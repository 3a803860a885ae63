// `marrick-sim init` making a BBS directory that serves a caller at once, and `marrick-sim
// check` reading one back: what is missing, and redemption records that disagree.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pty_process.h"
#include "run_process.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

Result init(const Session& s, const std::string& dir) {
    return s.run_raw({"init", dir, "--system", "Harbour Lights BBS", "--manager", "Sysop"}, "sesame99\n");
}

Result check(const Session& s) { return s.run_raw({"check", "--dir", s.dir()}); }

// tollex.tot with only its grand total set.
std::string grand_total(uint32_t n) {
    std::string bytes(14, '\0');
    for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<char>(n >> (8 * i));
    return bytes;
}

std::string log_line(const std::string& code, const std::string& caller) {
    return "12/22/126: " + code + ": " + caller + ": 10 lvl '10000 credits transferred'\r\n";
}

TEST(BbsDirectory, InitMakesADirectoryThatRedeemsACodeAddedToItsList) {
    Session s;
    const Result made = init(s, s.dir());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_NE(s.read("tollex.cfg").find("\nHarbour Lights BBS\nSysop\n1\n"), std::string::npos);
    EXPECT_EQ(s.read("users.dat"), "");
    EXPECT_EQ(s.read("passwords.dat").rfind("Sysop:", 0), 0u);
    EXPECT_TRUE(s.exists("tollex.txt"));

    const Result fine = check(s);
    EXPECT_EQ(fine.exit_code, 0) << fine.out;
    EXPECT_NE(fine.out.find("all is well"), std::string::npos) << fine.out;

    s.write("tollex.dat", "1\r\nABC-12-345\r\n");
    const Result r = s.run({"R", "ABC-12-345", "X"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("Updated your account:"), std::string::npos) << r.transcript;
    EXPECT_EQ(s.read("tollex.dup"), "ABC-12-345\r\n");
    EXPECT_EQ(check(s).exit_code, 0);
}

TEST(BbsDirectory, InitAsksTheNamesAndThePasswordTwiceOnATerminal) {
    Session s;
    PtyProcess sim(marrick_sim_path(), {"init", s.path("bbs")}, {});
    ASSERT_TRUE(sim.wait_for_err("The BBS's name: ")) << sim.err();
    sim.type("Harbour Lights BBS\n");
    ASSERT_TRUE(sim.wait_for_err("The sysop's user name: ")) << sim.err();
    sim.type("Sysop\n");
    ASSERT_TRUE(sim.wait_for_err("New password for Sysop: ")) << sim.err();
    sim.type("sesame99\n");
    ASSERT_TRUE(sim.wait_for_err("The same password again: ")) << sim.err();
    sim.type("sesame99\n");
    EXPECT_EQ(sim.wait_exit(), 0) << sim.err();
    EXPECT_EQ(sim.screen().find("sesame99"), std::string::npos) << "echoed: " << sim.screen();
    EXPECT_NE(s.read("bbs/tollex.cfg").find("\nHarbour Lights BBS\nSysop\n"), std::string::npos);
    EXPECT_EQ(s.read("bbs/passwords.dat").rfind("Sysop:$", 0), 0u);
}

// The widest line of a caller's screen, in columns: colours take none, and a line ends at LF.
size_t widest_line(const std::string& screen) {
    size_t widest = 0, column = 0;
    for (size_t i = 0; i < screen.size(); ++i) {
        const char c = screen[i];
        if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            i += 2;
            while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) ++i;
        } else if (c == '\n') {
            column = 0;
        } else if (c != '\r') {
            widest = std::max(widest, ++column);
        }
    }
    return widest;
}

// The information files at the longest system name the configuration holds: every line fits
// the screen's 79 columns, in what init writes (one entry) and in the demo's (two).
TEST(BbsDirectory, InformationLinesFitTheScreenAtTheLongestSystemName) {
    const std::string longest = "Harbour Lights BBS " + std::string(79 - 19, 'H');
    ASSERT_EQ(longest.size(), 79u);
    Session made;
    ASSERT_EQ(made.run_raw({"init", made.dir(), "--system", longest, "--manager", "Sysop"}, "sesame99\n").exit_code, 0);

    const std::string demo = std::string(GOLDEN_DIR) + "/../../../demo/";
    auto demo_file = [&](const std::string& name) {
        std::ifstream in(demo + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string config = demo_file("tollex.cfg");
    const size_t name_at = config.find("Harbour Lights BBS");
    ASSERT_NE(name_at, std::string::npos);
    config.replace(name_at, 18, longest);
    Session two({{"tollex.cfg", config}, {"tollex.txt", demo_file("tollex.txt")},
                 {"vorn10.txt", demo_file("vorn10.txt")}, {"vorn25.txt", demo_file("vorn25.txt")}});

    struct Case {
        const char* what;
        const Session& node;
        std::vector<std::string> script;
        std::vector<std::string> door_args;
        const char* shown;  // a line of the file, to know it was shown
    };
    const Case cases[] = {
        {"init's tollex.txt", made, {"I", "X"}, {}, "Call the service for"},
        {"init's vorn10.txt", made, {"I", "X"}, {"/vorn"}, "10000 credits"},
        {"the demo's tollex.txt", two, {"I", "1", "X"}, {}, "30 days of membership"},
        {"the demo's vorn10.txt", two, {"I", "1", "X"}, {"/vorn"}, "10000 credits"},
        {"the demo's vorn25.txt", two, {"I", "2", "X"}, {"/vorn"}, "30 days of membership"},
    };
    for (const Case& c : cases) {
        const Result r = c.node.run(c.script, {"--set", "screen_lines=0"}, "", c.door_args);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.what << r.out;
        EXPECT_NE(r.out.find(longest + "\x1b["), std::string::npos) << c.what << r.out;
        EXPECT_LE(widest_line(r.out), 79u) << c.what << r.out;
    }
}

TEST(BbsDirectory, InitRefusesABbsAndOverwritesNothing) {
    Session s;
    s.write("Tollex.Cfg", "mine\n");
    const Result r = init(s, s.dir());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("already holds a BBS (Tollex.Cfg)"), std::string::npos) << r.err;
    EXPECT_EQ(s.read("Tollex.Cfg"), "mine\n");
    EXPECT_FALSE(s.exists("users.dat"));
    EXPECT_FALSE(s.exists("passwords.dat"));

    // A refused password takes back every file init had written, and the folder it made.
    const Result bad = s.run_raw({"init", s.path("new"), "--system", "X", "--manager", "Sysop"}, "short\n");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(s.exists("new"));
}

TEST(BbsDirectory, CheckNamesWhatIsMissingAndEachRecordThatDisagrees) {
    Session s;
    ASSERT_EQ(init(s, s.dir()).exit_code, 0);
    s.write("tollex.dat", "2\r\nABC-12-345\r\nDEF-67-890\r\n");
    // DEF is used with no log line (interrupted); GHI is logged, never recorded as used; OLD is
    // recorded and in no list. A Ctrl-Z at a line's start hides nothing from the door.
    s.write("tollex.dup", "ABC-12-345\r\n\x1a" "DEF-67-890\r\nOLD-00-000\x1a\r\n");
    s.write("tollex.log", "12/22/126: ABC-12-345: Sysop: 10 lvl '10000 credits transferred'\r\n"
                          "12/23/126: GHI-24-680: Sysop: 10 lvl '10000 credits transferred'\r\n"
                          "12/23/126: OLD-00-000: Sysop: 10 lvl '10000 credits transferred'\r\n");
    s.write("tollex.tot", grand_total(3));
    s.write("activity.log", "2026-12-24 10:00:00 node 1: an interrupted redemption: the code 'DEF-67-890' is in "
                            "tollex.dup with no line in tollex.log; its caller was Sysop (the door was killed); "
                            "credit it by hand\n");
    Result r = check(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("interrupted redemption: the code 'DEF-67-890'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("its caller was Sysop; the user file has no such account; tollex.log has 3 of theirs, "
                         "the last on 12/23/126"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("tollex.log has the code 'GHI-24-680' and tollex.dup does not"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the code 'OLD-00-000' of tollex.dup is in no entry's code list"), std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "\n"), 3u) << r.out;

    // A code list that is not there is named, and so is the password file; nothing is changed.
    const std::string dup = s.read("tollex.dup");
    s.write("tollex.cfg", "Harbour Lights BBS\nSysop\n1\nGold\n\n\n\n\n\n\n\n\n\n-1\n0\n500\n0\n0\n0\nC:\\BBS\\CODES.DAT\n");
    std::remove(s.path("passwords.dat").c_str());
    r = check(s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("entry 1's code list C:\\BBS\\CODES.DAT: missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("passwords.dat: missing"), std::string::npos) << r.out;
    EXPECT_EQ(s.read("tollex.dup"), dup);

    // No directory to check is an unusable argument, as --dir is to a run.
    for (const std::string& dir : {s.path("nowhere"), s.path("tollex.dup")}) {
        r = s.run_raw({"check", "--dir", dir});
        EXPECT_EQ(r.exit_code, 64) << dir;
        EXPECT_NE(r.err.find("marrick-sim: check: --dir " + dir + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << dir;
    }
}

// check reads tollex.dup and tollex.log as the door does (a used-codes line that begins with the
// code holds it, letters in either case) and finds what disagrees among the records: each finding
// one line, exit 1; records that agree are all well.
TEST(BbsDirectory, CheckWeighsTheRecordsAsTheDoorReadsThem) {
    struct Case {
        const char* what;
        std::string dup, log;
        uint32_t grand_total;
        std::string list;      // tollex.dat
        std::string activity;  // activity.log
        std::vector<std::string> lines;  // each a part of one line of check's; none: all is well
    };
    const std::string list = "2\r\nABC-12-345\r\nDEF-67-890\r\n";
    const std::string abc = log_line("ABC-12-345", "Sysop");
    const std::vector<Case> cases = {
        {"a used-codes line with more after the code", "ABC-12-345extra\r\n", abc, 1, list, "", {}},
        {"the code in another letter case", "abc-12-345\r\n", abc, 1, list, "", {}},
        {"a code that ends at a Ctrl-Z", "ABC-12-345\x1a", abc, 1, list, "", {}},
        {"nothing says whether the caller was credited", "ABC-12-345\r\n", "", 0, list, "",
         {"used, not logged: the code 'ABC-12-345' is in tollex.dup with no line in tollex.log; no line of "
          "activity.log says whether its caller was credited",
          "look at the caller's record (`marrick-sim user show NAME`) before crediting it by hand"}},
        {"the door said it credited the caller", "ABC-12-345\r\n", "", 0, list,
         "2026-12-22 10:00:00 node 2: Could not update tollex.log: code 'ABC-12-345' credited to Sysop\n",
         {"credited, not logged: the code 'ABC-12-345' is in tollex.dup with no line in tollex.log; the door credited "
          "Sysop and could not write the line (activity.log says so)"}},
        {"a grand total beside fewer log lines", "ABC-12-345\r\n", abc, 5, list, "",
         {"totals: tollex.tot's grand total is 5 and tollex.log has 1 redemption line"}},
        {"one code logged for two callers", "ABC-12-345\r\n", abc + log_line("abc-12-345", "Jo Caller"), 2, list, "",
         {"logged twice: the code 'ABC-12-345' has 2 lines in tollex.log, for Sysop (line 1) and Jo Caller (line 2)"}},
        {"a count line short of the codes", "ABC-12-345\r\n", abc, 1, "1\r\nABC-12-345\r\nDEF-67-890\r\n", "",
         {"entry 1's code list tollex.dat: its count line says 1 and 1 code follows past them (from line 3): the door "
          "tells a caller who paid for one \"INVALID Code\""}},
        {"a log line that is no redemption's", "ABC-12-345\r\n", abc + "copied from the old board\r\n", 1, list, "",
         {"tollex.log has 1 line that no redemption wrote (\"date: code: caller: ...\"; the first is line 2)"}},
    };
    for (const Case& c : cases) {
        Session s;
        ASSERT_EQ(init(s, s.dir()).exit_code, 0);
        s.write("tollex.dat", c.list);
        s.write("tollex.dup", c.dup);
        s.write("tollex.log", c.log);
        s.write("tollex.tot", grand_total(c.grand_total));
        if (!c.activity.empty()) s.write("activity.log", c.activity);
        const Result r = check(s);
        EXPECT_EQ(r.exit_code, c.lines.empty() ? 0 : 1) << c.what << ": " << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << c.what << ": " << r.out;
        for (const std::string& part : c.lines) EXPECT_NE(r.out.find(part), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.find("credit it by hand"), std::string::npos) << c.what << ": " << r.out;
    }
}

// A log line that cannot be written (a full disk) after the code is recorded: the door credits
// the caller and says so, and check tells the sysop not to credit them again.
TEST(BbsDirectory, CheckTellsACreditedRedemptionWithoutItsLogLineFromAnInterruptedOne) {
    Session s;
    ASSERT_EQ(init(s, s.dir()).exit_code, 0);
    s.write("tollex.dat", "1\r\nABC-12-345\r\n");
    const Result r = s.run({"R", "ABC-12-345", "X"}, {"--file-size-limit", "20"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    ASSERT_EQ(s.read("tollex.dup"), "ABC-12-345\r\n");
    ASSERT_EQ(s.read("tollex.log"), "");
    const Result checked = check(s);
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.out.find("credited, not logged: the code 'ABC-12-345'"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("and 10000 credits"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("do not credit it again"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("credit it by hand"), std::string::npos) << checked.out;
}

// The SSH host key is looked at only when it is there (the first start with --ssh makes it),
// and then as the host would take it.
TEST(BbsDirectory, CheckNamesAnSshHostKeyTheHostWouldNotUse) {
    Session s;
    ASSERT_EQ(init(s, s.dir()).exit_code, 0);
    const std::string key = s.path("ssh_host_ed25519_key");
    ASSERT_EQ(s.run_raw({"ssh-key", "--dir", s.dir()}).exit_code, 0);
    Result r = check(s);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string made = s.read("ssh_host_ed25519_key");

    struct Case {
        const char* what;
        std::string bytes;
        mode_t mode;
        bool other_owner;  // needs root to give it away
        const char* line;
    };
    const Case cases[] = {
        {"group may read it", made, 0640, false, "ssh_host_ed25519_key is readable by others; chmod 600 it"},
        {"no key in it", "not a key\n", 0600, false, "ssh_host_ed25519_key cannot be read as a private key"},
        {"another user's", made, 0600, true, "ssh_host_ed25519_key: owned by uid 65534, the directory by uid 0"},
    };
    for (const Case& c : cases) {
        if (c.other_owner && geteuid() != 0) continue;
        s.write("ssh_host_ed25519_key", c.bytes);
        ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
        ASSERT_EQ(chown(key.c_str(), c.other_owner ? 65534 : geteuid(), static_cast<gid_t>(-1)), 0);
        r = check(s);
        EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << c.what << ": " << r.out;
    }
}

// The callers' SSH key list, read as a key login reads it: each line the login would stop at,
// never match, or take past what `user key add` files, and each name with keys and no account.
TEST(BbsDirectory, CheckNamesWhatAKeyLoginWouldMakeOfTheSshKeyList) {
    Session s;
    ASSERT_EQ(init(s, s.dir()).exit_code, 0);
    const auto make_key = [&](const std::string& name, const std::vector<std::string>& type) {
        std::vector<std::string> args = {"-q", "-N", "", "-C", "sysop@home:" + name, "-f", s.path(name)};
        args.insert(args.begin(), type.begin(), type.end());
        const ProcessResult made = run_process("/usr/bin/ssh-keygen", args, "", 30);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        std::string line = s.read(name + ".pub");
        while (!line.empty() && line.back() == '\n') line.pop_back();
        EXPECT_EQ(s.run_raw({"user", "key", "add", "Sysop", "--dir", s.dir()}, line).exit_code, 0);
        return line;
    };
    const std::string ed25519 = make_key("ed", {"-t", "ed25519"});
    const std::string rsa = make_key("rsa", {"-t", "rsa", "-b", "1024"});
    const std::string good = s.read("ssh_keys.dat");
    ASSERT_EQ(good, "Sysop:" + ed25519 + "\nSysop:" + rsa + "\n");
    // The RSA blob's last character before its padding with a padding bit set: libssh reads it
    // as the same key and writes it back otherwise.
    std::string loose = rsa;
    const size_t pad = loose.find("== ");
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    ASSERT_NE(pad, std::string::npos) << rsa;
    loose[pad - 1] = alphabet[alphabet.find(loose[pad - 1]) + 1];
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += (i % 2 == 0 ? "Sysop:" : "SYSOP:") + ed25519 + "\n";

    struct Case {
        const char* what;
        std::string bytes;  // empty: ssh_keys.dat is a directory
        mode_t mode;
        bool other_owner;   // needs root to give it away
        const char* line;   // nullptr: all is well
    };
    const Case cases[] = {
        {"as user key add files it", good, 0600, false, nullptr},
        // The host reads the list whatever its mode: public keys are no secret.
        {"others may read it", good, 0644, false, nullptr},
        {"another user's", good, 0600, true, "owned by uid 65534, the directory by uid 0: a host running as"},
        {"not a file", "", 0700, false, "ssh_keys.dat: Is a directory (no caller can log in by key)"},
        {"a type the host does not take", good + "Sysop:ssh-dss AAAAB3NzaC1kc3MAAACBAP1 old\n", 0600, false,
         "line 3 is not NAME:KEY with a key type the host takes; while it is there no caller can log in by key"},
        {"no key after the type", good + "Sysop:ssh-ed25519 AAAAnotakey\n", 0600, false,
         "line 3, Sysop's key: the key after \"ssh-ed25519\" cannot be read; no login can match it"},
        {"a line past the bound", "Sysop:" + ed25519 + " " + std::string(4096, 'c') + "\n", 0600, false,
         "line 1, Sysop's key: a key line has at most 4096 characters; `user key add` would not file it"},
        {"a blob not as libssh writes it", "Sysop:" + loose + "\n", 0600, false,
         "line 1, Sysop's ssh-rsa key is not written as the host writes a key back; no login can match it"},
        {"a removed account's key", good + "Gone Caller:" + ed25519 + "\n", 0600, false,
         "Gone Caller has 1 key (line 3) and no account in users.dat or passwords.dat"},
        {"more keys than the bound", nine, 0600, false,
         "Sysop has 9 keys (lines 1, 2, 3, 4, 5, 6, 7, 8, 9), past the 8 `user key add` files for an account"},
    };
    const std::string keys = s.path("ssh_keys.dat");
    for (const Case& c : cases) {
        if (c.other_owner && geteuid() != 0) continue;
        std::filesystem::remove_all(keys);
        if (c.bytes.empty()) {
            ASSERT_EQ(mkdir(keys.c_str(), c.mode), 0);
        } else {
            s.write("ssh_keys.dat", c.bytes);
            ASSERT_EQ(chmod(keys.c_str(), c.mode), 0);
            ASSERT_EQ(chown(keys.c_str(), c.other_owner ? 65534 : geteuid(), static_cast<gid_t>(-1)), 0);
        }
        const Result r = check(s);
        if (c.line == nullptr) {
            EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out;
            EXPECT_NE(r.out.find("all is well"), std::string::npos) << c.what << ": " << r.out;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(count(r.out, "\n"), 1u) << c.what << ": " << r.out;
        if (!c.bytes.empty()) {
            struct stat st {};
            EXPECT_EQ(s.read("ssh_keys.dat"), c.bytes) << c.what;
            ASSERT_EQ(stat(keys.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        }
    }
}

}  // namespace
}  // namespace session
