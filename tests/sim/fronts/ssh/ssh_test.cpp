// SSH callers through the real OpenSSH client on 127.0.0.1: the same host, nodes and door as
// telnet's, with a password checked as telnet's is (and slowed alike after failures), a key from
// the caller's list, `new` registering, a window that changes mid-call, and only a terminal offered.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using namespace std::chrono_literals;

std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int file_mode(const testsupport::ScratchDir& dir, const std::string& name) {
    struct stat st {};
    return stat((dir.dir() + "/" + name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

const std::vector<std::string> kSsh = {"--ssh", "127.0.0.1:0"};

// `ssh` by sshpass with `password`, no terminal asked for, then `command` if any.
testsupport::ProcessResult ssh_call(const Host& host, const testsupport::ScratchDir& node, const std::string& name,
                                    const std::string& password, const std::vector<std::string>& command,
                                    const std::vector<std::string>& ssh_options = {}) {
    std::vector<std::string> args = {"-p", password, "ssh"};
    args.insert(args.end(), ssh_options.begin(), ssh_options.end());
    args.insert(args.end(), {
                                     "-p",
                                     std::to_string(host.ssh_port()),
                                     "-o",
                                     "StrictHostKeyChecking=accept-new",
                                     "-o",
                                     "UserKnownHostsFile=" + node.dir() + "/known_hosts",
                                     "-o",
                                     "PubkeyAuthentication=no",
                                     "-o",
                                     "NumberOfPasswordPrompts=1",
                                     "-l",
                                     name,
                                     "127.0.0.1"});
    args.insert(args.end(), command.begin(), command.end());
    return testsupport::run_process("/usr/bin/sshpass", args, "", 30);
}

// A key made by ssh-keygen in the node's folder, at PATH (the public line at PATH.pub).
std::string make_key(const testsupport::ScratchDir& node, const std::string& name) {
    const std::string path = node.dir() + "/" + name;
    const testsupport::ProcessResult made = testsupport::run_process(
        "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", name + "@test", "-f", path}, "", 30);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return path;
}

// "SHA256:..." as ssh-keygen shows it.
std::string fingerprint_of(const std::string& public_key) {
    const std::string shown =
        testsupport::run_process("/usr/bin/ssh-keygen", {"-l", "-f", public_key}, "", 30).out;
    const size_t at = shown.find(' ');
    return shown.substr(at + 1, shown.find(' ', at + 1) - at - 1);
}

testsupport::ProcessResult user_key(const testsupport::ScratchDir& node, std::vector<std::string> args,
                                    const std::string& input = "") {
    args.insert(args.begin(), {"user", "key"});
    args.insert(args.end(), {"--dir", node.dir()});
    return testsupport::run_process(testsupport::marrick_sim_path(), args, input, 30);
}

// The options of a key login with no password to fall back on.
std::vector<std::string> by_key(const std::string& key) {
    // Before ssh_call's own options, which turn keys off: ssh takes an option's first value.
    return {"-i", key, "-o", "PubkeyAuthentication=yes", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-o", "PasswordAuthentication=no",
            "-o", "KbdInteractiveAuthentication=no", "-o", "BatchMode=yes"};
}

// OpenSSH's client for Terry Tester by `key`, in a terminal, on pipes the test holds: `keys` is
// what it types, `screen` what it shows. Its process, or -1 when the pipes cannot be made.
pid_t spawn_key_client(const Host& host, const testsupport::ScratchDir& node, const std::string& key, int& keys,
                       int& screen) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    std::vector<std::string> args = {"-tt", "-p", std::to_string(host.ssh_port()), "-o",
                                     "StrictHostKeyChecking=accept-new", "-o",
                                     "UserKnownHostsFile=" + node.dir() + "/known_hosts", "-o", "LogLevel=QUIET",
                                     "-l", "Terry Tester"};
    const std::vector<std::string> key_options = by_key(key);
    args.insert(args.end(), key_options.begin(), key_options.end());
    args.insert(args.end(), {"127.0.0.1"});
    testsupport::SpawnPlan plan;
    plan.in = in[0];
    plan.out = out[1];
    plan.close = {in[1], out[0]};
    const pid_t client = testsupport::spawn_process("/usr/bin/ssh", args, plan);
    close(in[0]);
    close(out[1]);
    keys = in[1];
    screen = out[0];
    return client;
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

class SshClient : public ::testing::Test {
protected:
    void SetUp() override {
        set_up_node(node);
        add_account(node, "Terry Tester", "tested-once");
    }
    testsupport::ScratchDir node;
};

TEST_F(SshClient, WholeCallByPassword) {
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    const testsupport::ProcessResult r = testsupport::run_process(
        "/usr/bin/expect",
        {std::string(FRONT_TEST_DIR) + "/ssh/ssh_whole_call.exp", std::to_string(host.ssh_port()),
         node.dir() + "/known_hosts"},
        "", 90);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("whole call done"), std::string::npos) << r.out;
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("ssh: listening on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("; host key SHA256:"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: ssh: login Terry Tester\n"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1: Entered correct tollex code\n"), std::string::npos) << log;
    EXPECT_EQ(node.read("tollex.dup"), "ABC-12-345\r\n");
    const testsupport::ProcessResult show = testsupport::run_process(
        testsupport::marrick_sim_path(), {"user", "show", "Terry Tester", "--dir", node.dir()}, "", 30);
    EXPECT_NE(show.out.find("credits=500\n"), std::string::npos) << show.out;
    // The first call filed the record with its window's rows.
    EXPECT_NE(show.out.find("screen_lines=30\n"), std::string::npos) << show.out;
}

// A wrong password and an unknown name meet the same refusal; a command in place of a terminal
// is refused after a right one, and the host serves the next caller all the same.
TEST_F(SshClient, RefusesWrongPasswordsUnknownNamesAndCommands) {
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    const testsupport::ProcessResult wrong = ssh_call(host, node, "Terry Tester", "not-this-one", {});
    const testsupport::ProcessResult unknown = ssh_call(host, node, "Nobody Here", "tested-once", {});
    EXPECT_NE(wrong.exit_code, 0);
    EXPECT_EQ(unknown.exit_code, wrong.exit_code) << unknown.err;
    const testsupport::ProcessResult command = ssh_call(host, node, "Terry Tester", "tested-once", {"cat /etc/passwd"});
    EXPECT_NE(command.exit_code, 0) << command.out;
    EXPECT_EQ(command.out, "");
    EXPECT_NE(command.err.find("exec request failed"), std::string::npos) << command.err;
    // A forward from the host's side is refused before any terminal.
    const testsupport::ProcessResult forward = ssh_call(host, node, "Terry Tester", "tested-once", {},
                                                        {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9"});
    EXPECT_NE(forward.exit_code, 0);
    EXPECT_NE(forward.err.find("remote port forwarding failed"), std::string::npos) << forward.err;
    // A subsystem: sftp after a right password.
    const testsupport::ProcessResult sftp = testsupport::run_process(
        "/usr/bin/sshpass",
        {"-p", "tested-once", "sftp", "-P", std::to_string(host.ssh_port()), "-o", "StrictHostKeyChecking=accept-new",
         "-o", "UserKnownHostsFile=" + node.dir() + "/known_hosts", "-o", "PubkeyAuthentication=no",
         "Terry Tester@127.0.0.1"},
        "", 30);
    EXPECT_NE(sftp.exit_code, 0);
    EXPECT_NE(sftp.err.find("subsystem request failed"), std::string::npos) << sftp.err;
    const testsupport::ProcessResult again = ssh_call(host, node, "Terry Tester", "tested-once", {"true"});
    EXPECT_NE(again.err.find("exec request failed"), std::string::npos) << again.err;
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(log.find("ssh: login Terry Tester"), std::string::npos) << log;
    // The wrong password and the unknown name alike, logged for the host before any node.
    EXPECT_EQ(testsupport::count(log, "node 0: ssh: login refused for a call from 127.0.0.1:"), 2u) << log;
    EXPECT_FALSE(node.exists("tollex.dup"));
}

// One caller, one node whichever way it came: a caller on a telnet node cannot also be on SSH.
TEST_F(SshClient, TheSameUserOnTelnetIsRefusedOnSsh) {
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    Caller on_telnet(host.port());
    on_telnet.log_in("Terry Tester", "tested-once");
    on_telnet.wait_for("Enter Option: ");
    const testsupport::ProcessResult twice =
        ssh_call(host, node, "terry tester", "tested-once", {}, {"-tt", "-o", "LogLevel=ERROR"});
    EXPECT_NE(twice.out.find("Terry Tester is already on node 1. Goodbye."), std::string::npos) << twice.out << twice.err;
    on_telnet.send("X\r\n");
    on_telnet.wait_for("Goodbye from Marrick BBS.");
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("node 0: ssh: Terry Tester is already on node 1; refused\n"), std::string::npos) << log;
}

// The nodes are the host's, whichever front fills them.
TEST_F(SshClient, AFullHostSaysSoToAnSshCaller) {
    Host host(node, {"--ssh", "127.0.0.1:0", "--nodes", "1"});
    ASSERT_GT(host.ssh_port(), 0);
    Caller on_telnet(host.port());
    on_telnet.log_in("Terry Tester", "tested-once");
    on_telnet.wait_for("Enter Option: ");
    add_account(node, "Jo Caller", "secret99");
    const testsupport::ProcessResult busy =
        ssh_call(host, node, "Jo Caller", "secret99", {}, {"-tt", "-o", "LogLevel=ERROR"});
    EXPECT_NE(busy.out.find("All 1 nodes are busy. Please call again later."), std::string::npos)
        << busy.out << busy.err;
    on_telnet.send("X\r\n");
    on_telnet.wait_for("Goodbye from Marrick BBS.");
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Connections that never finish their handshake, or stop in it, hold no one else up: telnet and
// SSH callers are served meanwhile.
TEST_F(SshClient, StalledHandshakesLeaveOtherCallersServed) {
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) silent.push_back(connect_to(host.ssh_port()));
    const int dropped = connect_to(host.ssh_port());
    const std::string banner = "SSH-2.0-Halfway\r\n";
    ASSERT_EQ(write(dropped, banner.data(), banner.size()), static_cast<ssize_t>(banner.size()));
    close(dropped);
    Caller on_telnet(host.port());
    on_telnet.log_in("Terry Tester", "tested-once");
    on_telnet.wait_for("Enter Option: ");
    const testsupport::ProcessResult command = ssh_call(host, node, "Terry Tester", "tested-once", {"true"});
    EXPECT_NE(command.err.find("exec request failed"), std::string::npos) << command.err;
    on_telnet.send("X\r\n");
    on_telnet.wait_for("Goodbye from Marrick BBS.");
    for (int fd : silent) close(fd);
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// The key is made once, private to the sysop, and the same at the next start.
TEST_F(SshClient, HostKeyIsMadePrivateAndKept) {
    std::string first_key;
    {
        Host host(node, kSsh);
        ASSERT_GT(host.ssh_port(), 0);
        first_key = node.read("ssh_host_ed25519_key");
        const testsupport::ProcessResult first = ssh_call(host, node, "Terry Tester", "tested-once", {"true"},
                                                          {"-o", "HostKeyAlias=bbs"});
        EXPECT_NE(first.err.find("exec request failed"), std::string::npos) << first.err;
    }
    struct stat st {};
    ASSERT_EQ(stat((node.dir() + "/ssh_host_ed25519_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // The caller's client knows the host by its key, whatever port the restart took.
        Host host(node, kSsh);
        ASSERT_GT(host.ssh_port(), 0);
        const testsupport::ProcessResult known = ssh_call(host, node, "Terry Tester", "tested-once", {"true"},
                                                          {"-o", "StrictHostKeyChecking=yes", "-o", "HostKeyAlias=bbs"});
        EXPECT_EQ(known.err.find("Host key verification failed"), std::string::npos) << known.err;
        EXPECT_NE(known.err.find("exec request failed"), std::string::npos) << known.err;
    }
    EXPECT_EQ(node.read("ssh_host_ed25519_key"), first_key);
    // The fingerprint the sysop gives callers is the one the host logged at each start.
    const testsupport::ProcessResult shown =
        testsupport::run_process(testsupport::marrick_sim_path(), {"ssh-key", "--dir", node.dir()}, "", 30);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::string fingerprint = shown.out.substr(0, shown.out.find(' '));
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << shown.out;
    EXPECT_EQ(testsupport::count(node.read("activity.log"), "; host key " + fingerprint + "\n"), 2u);
    chmod((node.dir() + "/ssh_host_ed25519_key").c_str(), 0644);
    const testsupport::ProcessResult r = testsupport::run_process(
        testsupport::marrick_sim_path(), {"--ssh", "127.0.0.1:0", "--dir", node.dir()}, "", 30);
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find("ssh_host_ed25519_key is readable by others"), std::string::npos) << r.err;
    node.write("ssh_host_ed25519_key", "no key\n");
    chmod((node.dir() + "/ssh_host_ed25519_key").c_str(), 0600);
    const testsupport::ProcessResult bad =
        testsupport::run_process(testsupport::marrick_sim_path(), {"ssh-key", "--dir", node.dir()}, "", 30);
    EXPECT_EQ(bad.exit_code, 64);
    EXPECT_NE(bad.err.find("cannot be read as a private key"), std::string::npos) << bad.err;
}

TEST_F(SshClient, WholeCallByKeyWithTheWindowResizedAndAForwardRefused) {
    std::string lines;
    for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
    node.write("tollex.txt", lines);
    const std::string key = make_key(node, "terry_key");
    const std::string other = make_key(node, "other_key");
    ASSERT_EQ(user_key(node, {"add", "Terry Tester"}, node.read("terry_key.pub")).exit_code, 0);
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    const testsupport::ProcessResult r = testsupport::run_process(
        "/usr/bin/expect",
        {std::string(FRONT_TEST_DIR) + "/ssh/ssh_key_call.exp", std::to_string(host.ssh_port()),
         node.dir() + "/known_hosts", key, std::to_string(free_port())},
        "", 90);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("key call done"), std::string::npos) << r.out;
    // A key not in the caller's list logs no one in, and neither does a listed key for another name.
    add_account(node, "Jo Caller", "secret99");
    for (const auto& [name, with] : std::vector<std::pair<std::string, std::string>>{{"Terry Tester", other},
                                                                                    {"Jo Caller", key}}) {
        std::vector<std::string> options = by_key(with);
        const testsupport::ProcessResult refused = ssh_call(host, node, name, "", {"true"}, options);
        EXPECT_EQ(refused.exit_code, 255) << name;
        EXPECT_NE(refused.err.find("Permission denied (publickey,password)"), std::string::npos) << refused.err;
    }
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("node 1: ssh: login Terry Tester by key " + fingerprint_of(key + ".pub") + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(testsupport::count(log, "ssh: login Terry Tester"), 1u) << log;
    EXPECT_EQ(log.find("ssh: login Jo Caller"), std::string::npos) << log;
}

// A key list the host cannot read logs no one in by key, and the sysop hears of it once, not at
// every key a client offers.
TEST_F(SshClient, AKeyListThatCannotBeReadIsToldOnce) {
    const std::string key = make_key(node, "terry_key");
    ASSERT_EQ(user_key(node, {"add", "Terry Tester"}, node.read("terry_key.pub")).exit_code, 0);
    node.write("ssh_keys.dat", node.read("ssh_keys.dat") + "no key on this line\n");
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    for (int call = 0; call < 2; ++call) {
        const testsupport::ProcessResult refused = ssh_call(host, node, "Terry Tester", "", {"true"}, by_key(key));
        EXPECT_EQ(refused.exit_code, 255) << refused.err;
    }
    const std::string told = "ssh: the callers' key list cannot be read, so no key logs in: ";
    EXPECT_TRUE(wait_until([&] { return node.read("activity.log").find(told) != std::string::npos; }));
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(testsupport::count(log, "ssh: the callers' key list cannot be read, so no key logs in: "), 1u) << log;
    EXPECT_EQ(log.find("ssh: login Terry Tester"), std::string::npos) << log;
}

// What `user key add` files and what a login by key then reads are bounded: the line's length
// and the keys an account holds.
TEST_F(SshClient, UserKeyAddListRemoveAndTheirBounds) {
    std::vector<std::string> keys;
    for (int i = 0; i < 9; ++i) {
        const std::string name = "k" + std::to_string(i);
        make_key(node, name);
        keys.push_back(trimmed_line(node.read(name + ".pub")));
    }
    // The first key with a comment that brings its line to the bound, then one past it.
    const std::string at_bound = keys[0] + " " + std::string(4096 - keys[0].size() - 1, 'c');
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string says;
    };
    const std::vector<Step> steps = {
        {{"add", "Nobody Here"}, keys[1], 1, "no user \"Nobody Here\""},
        {{"add", "Terry Tester"}, at_bound + "c", 1, "at most 4096 characters"},
        {{"add", "Terry Tester"}, at_bound, 0, "key 1 of Terry Tester"},
        {{"add", "terry tester"}, keys[0], 1, "in Terry Tester's list already"},
        {{"add", "Terry Tester"}, "from=\"10.0.0.1\" " + keys[1], 1, "not a key type the host takes"},
        {{"add", "Terry Tester"}, "ssh-ed25519 AAAAnotakey", 1, "cannot be read"},
        {{"add", "Terry Tester"}, keys[1] + "\n" + keys[2], 1, "one key line at a time"},
        {{"add", "Terry Tester"}, "", 1, "no key line"},
        {{"add", "Terry Tester"}, keys[1] + "\n", 0, "key 2 of"},
        {{"add", "Terry Tester"}, keys[2], 0, "key 3 of"},
        {{"add", "Terry Tester"}, keys[3], 0, "key 4 of"},
        {{"add", "Terry Tester"}, keys[4], 0, "key 5 of"},
        {{"add", "Terry Tester"}, keys[5], 0, "key 6 of"},
        {{"add", "Terry Tester"}, keys[6], 0, "key 7 of"},
        {{"add", "Terry Tester"}, keys[7], 0, "key 8 of"},
        {{"add", "Terry Tester"}, keys[8], 1, "has 8 keys, the most an account may have"},
        {{"remove", "Terry Tester", "9"}, "", 1, "has 8 keys; no key 9"},
        {{"remove", "TERRY TESTER", "2"}, "", 0, "key 2 of Terry Tester"},
        {{"list", "Nobody Here"}, "", 1, "no user"},
    };
    for (const Step& step : steps) {
        const testsupport::ProcessResult r = user_key(node, step.args, step.input);
        EXPECT_EQ(r.exit_code, step.exit_code) << step.args[0] << " " << step.input.substr(0, 60) << ": " << r.err;
        EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
    }
    const testsupport::ProcessResult list = user_key(node, {"list", "Terry Tester"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(testsupport::count(list.out, "\n"), 7u) << list.out;
    // Numbered, with the fingerprint ssh-keygen shows and the comment kept.
    EXPECT_EQ(list.out.rfind("1  " + fingerprint_of(node.dir() + "/k0.pub") + "  ssh-ed25519  k0@test ccc", 0), 0u)
        << list.out;
    EXPECT_EQ(list.out.find(fingerprint_of(node.dir() + "/k1.pub")), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2  " + fingerprint_of(node.dir() + "/k2.pub") + "  ssh-ed25519  k2@test\n"),
              std::string::npos)
        << list.out;
    EXPECT_EQ(file_mode(node, "ssh_keys.dat"), 0600);
    EXPECT_EQ(testsupport::count(node.read("ssh_keys.dat"), "Terry Tester:ssh-ed25519 "), 7u);
}

TEST_F(SshClient, NewRegistersThenCallsAgainByPassword) {
    Host host(node, {"--ssh", "127.0.0.1:0", "--registrations-per-hour", "1"});
    ASSERT_GT(host.ssh_port(), 0);
    const testsupport::ProcessResult r = testsupport::run_process(
        "/usr/bin/expect",
        {std::string(FRONT_TEST_DIR) + "/ssh/ssh_new_caller.exp", std::to_string(host.ssh_port()),
         node.dir() + "/known_hosts"},
        "", 90);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("new caller done"), std::string::npos) << r.out;
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_NE(log.find("node 0: ssh: new account Ann Other\n"), std::string::npos) << log;
    EXPECT_EQ(testsupport::count(log, "ssh: login Ann Other\n"), 2u) << log;
    EXPECT_NE(log.find("ssh: no new account from this address just now; the connection is closed\n"),
              std::string::npos)
        << log;
}

// Wrong passwords by SSH slow the answers to the address as telnet's do, and the tally is the
// host's: a telnet guess from the same address waits as long.
TEST_F(SshClient, FailuresSlowTheAnswersAcrossCallsAndFronts) {
    // A minute of machine time passes in a second: the waits are machine time.
    Host host(node, {"--ssh", "127.0.0.1:0", "--clock-rate", "60", "--clock", "2026-12-22T10:00:00",
                     "--login-seconds", "0"});
    ASSERT_GT(host.ssh_port(), 0);
    for (int call = 0; call < 6; ++call) {
        const testsupport::ProcessResult wrong =
            ssh_call(host, node, call % 2 == 0 ? "Terry Tester" : "No Such Person", "guess-" + std::to_string(call), {});
        EXPECT_NE(wrong.err.find("Permission denied"), std::string::npos) << wrong.err;
    }
    {
        Caller c(host.port());
        c.log_in("Terry Tester", "guess-telnet");
        c.wait_for("Wrong user name or password.\r\n", 60s);
    }
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    std::vector<int> times = times_of(log, "ssh: login refused for a call from 127.0.0.1:");
    ASSERT_EQ(times.size(), 6u) << log;
    const std::vector<int> telnet = times_of(log, "telnet: login refused\n");
    ASSERT_EQ(telnet.size(), 1u) << log;
    times.push_back(telnet.front());
    // From the fourth failure on, each answer waits 1, 2, 4, ... seconds more than the last.
    for (size_t i = 4; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], (1 << (i - 3)) - 1) << i << "\n" << log;
    }
    EXPECT_NE(log.find("node 0: ssh: 3 failed logins from 127.0.0.1 in the last 15 minutes; its answers are slowed\n"),
              std::string::npos)
        << log;
}

// The inodes of every TCP socket on the machine, listening or connected.
std::set<std::string> tcp_socket_inodes() {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            inodes.insert(field);
        }
    }
    return inodes;
}

// The children of `parent` (its doors).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    const testsupport::ProcessResult ps = testsupport::run_process("/bin/ps", {"-o", "pid=", "--ppid", std::to_string(parent)}, "", 30);
    std::istringstream pids(ps.out);
    for (pid_t pid = 0; pids >> pid;) children.push_back(pid);
    return children;
}

// The TCP sockets `pid` holds open, as "socket:[INODE]".
std::vector<std::string> tcp_sockets_of(pid_t pid) {
    const std::set<std::string> tcp = tcp_socket_inodes();
    std::vector<std::string> held;
    const testsupport::ProcessResult fds =
        testsupport::run_process("/bin/ls", {"-l", "/proc/" + std::to_string(pid) + "/fd"}, "", 30);
    for (size_t at = fds.out.find("socket:["); at != std::string::npos; at = fds.out.find("socket:[", at + 1)) {
        const size_t end = fds.out.find(']', at);
        if (tcp.count(fds.out.substr(at + 8, end - at - 8)) != 0) held.push_back(fds.out.substr(at, end - at + 1));
    }
    return held;
}

// A door holds no socket of the SSH front's: not its listener, not the caller's own connection,
// not another caller's still logging in.
TEST_F(SshClient, ADoorHoldsNoneOfTheFrontsSockets) {
    const std::string key = make_key(node, "terry_key");
    ASSERT_EQ(user_key(node, {"add", "Terry Tester"}, node.read("terry_key.pub")).exit_code, 0);
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    const int logging_in = connect_to(host.ssh_port());
    int keys = -1, screen = -1;
    const pid_t client = spawn_key_client(host, node, key, keys, screen);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(wait_until([&] { return node.read("activity.log").find("node 1: door started: ") != std::string::npos; }));
    // The host's helpers (the door starter, the password hasher) and the door, the starter's child.
    std::vector<pid_t> below = children_of(host.pid());
    for (const pid_t helper : std::vector<pid_t>(below)) {
        for (const pid_t door : children_of(helper)) below.push_back(door);
    }
    ASSERT_EQ(below.size(), 3u);
    for (const pid_t pid : below) EXPECT_EQ(tcp_sockets_of(pid), std::vector<std::string>()) << pid;
    // The host's own hold them, so the look would have seen them.
    EXPECT_GE(tcp_sockets_of(host.pid()).size(), 3u);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    close(keys);
    close(screen);
    close(logging_in);
    EXPECT_EQ(host.stop(), 130) << host.err();
}

// A caller whose client takes nothing more (its screen never read) while it types on: its worker
// waits in its write, the host holds its door, and everyone else is served; a stop ends it.
TEST_F(SshClient, AClientThatStopsReadingHoldsOnlyItself) {
    const std::string key = make_key(node, "terry_key");
    ASSERT_EQ(user_key(node, {"add", "Terry Tester"}, node.read("terry_key.pub")).exit_code, 0);
    add_account(node, "Jo Caller", "secret99");
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    int keys = -1, screen = -1;
    const pid_t stalled = spawn_key_client(host, node, key, keys, screen);
    ASSERT_GT(stalled, 0);
    ASSERT_TRUE(wait_until([&] { return node.read("activity.log").find("ssh: login Terry Tester by key") != std::string::npos; }));
    // "x" and DEL, whose echo is twice as long, until nothing more is taken for two seconds.
    fcntl(keys, F_SETFL, O_NONBLOCK);
    std::string chunk;
    while (chunk.size() < 65536) chunk += "x\x7f";
    size_t sent = 0;
    for (;;) {
        pollfd p{keys, POLLOUT, 0};
        if (poll(&p, 1, 2000) <= 0 || sent > (size_t{64} << 20)) break;
        const ssize_t n = write(keys, chunk.data(), chunk.size());
        if (n > 0) sent += static_cast<size_t>(n);
    }
    EXPECT_LT(sent, size_t{16} << 20) << "the host read on without end";
    Caller jo(host.port());
    jo.log_in("Jo Caller", "secret99");
    jo.wait_for("Enter Option: ");
    // Each node's front, as the sysop sees who is on.
    std::string on;
    // who.txt is written beside the loop, a moment after the change.
    wait_until([&] {
        on = testsupport::run_process(testsupport::marrick_sim_path(), {"who", "--dir", node.dir()}, "", 30).out;
        return on.find("  telnet  Jo Caller\n") != std::string::npos;
    });
    EXPECT_NE(on.find("Marrick BBS on telnet 127.0.0.1:" + std::to_string(host.port()) + ", ssh 127.0.0.1:" +
                      std::to_string(host.ssh_port()) + ": 2 of 4 nodes in use\n"),
              std::string::npos)
        << on;
    EXPECT_NE(on.find("  ssh     Terry Tester\n"), std::string::npos) << on;
    EXPECT_NE(on.find("  telnet  Jo Caller\n"), std::string::npos) << on;
    jo.send("X\r\n");
    jo.wait_for("Goodbye from Marrick BBS.");
    const testsupport::ProcessResult command = ssh_call(host, node, "Jo Caller", "secret99", {"true"});
    EXPECT_NE(command.err.find("exec request failed"), std::string::npos) << command.err;
    EXPECT_EQ(host.stop(), 130) << host.err();
    kill(stalled, SIGKILL);
    waitpid(stalled, nullptr, 0);
    close(keys);
    close(screen);
}

}  // namespace

namespace {

// The host's helper process of that name: its child.
pid_t helper_of(pid_t host, const std::string& name) {
    std::ifstream children("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) + "/children");
    for (pid_t child; children >> child;) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string found;
        std::getline(comm, found);
        if (found == name) return child;
    }
    return -1;
}

// Passwords are hashed in a process of the host's own; when it dies the host says so once and
// every login by password is refused at once with a reason, on telnet and SSH alike, counting no
// failure against anyone; the host serves and stops as ever.
TEST_F(SshClient, APasswordHasherThatDiesIsToldAndEachLoginRefusedAtOnce) {
    Host host(node, kSsh);
    ASSERT_GT(host.ssh_port(), 0);
    const pid_t hasher = helper_of(host.pid(), "password-hasher");
    ASSERT_GT(hasher, 0);
    ASSERT_EQ(kill(hasher, SIGKILL), 0);
    for (int call = 0; call < 4; ++call) {
        Caller telnet(host.port());
        telnet.log_in("Terry Tester", "tested-once");
        telnet.wait_for("Sorry, passwords cannot be checked just now. Goodbye.\r\n");
        EXPECT_TRUE(telnet.wait_closed());
    }
    const testsupport::ProcessResult ssh = ssh_call(host, node, "Terry Tester", "tested-once", {});
    EXPECT_NE(ssh.exit_code, 0);
    EXPECT_NE(ssh.err.find("Sorry, passwords cannot be checked just now."), std::string::npos) << ssh.err;
    EXPECT_EQ(host.stop(), 130) << host.err();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(testsupport::count(log, "node 0: the password hashing process was killed by signal 9; logins are refused "
                                      "until the host is started again\n"),
              1u)
        << log;
    EXPECT_EQ(testsupport::count(log, "telnet: login refused: passwords cannot be checked"), 4u) << log;
    EXPECT_EQ(testsupport::count(log, "ssh: login refused for a call from 127.0.0.1:"), 1u) << log;
    // Four tries from one address, none counted: nothing was slowed.
    EXPECT_EQ(log.find("its answers are slowed"), std::string::npos) << log;
}

}  // namespace
