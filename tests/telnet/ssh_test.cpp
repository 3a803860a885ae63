// SSH callers through the real OpenSSH client on 127.0.0.1: the same host, nodes and door as
// telnet's, with a password checked as telnet's is and only a terminal offered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;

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
        {std::string(TELNET_TEST_DIR) + "/ssh_whole_call.exp", std::to_string(host.ssh_port()),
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
    const testsupport::ProcessResult again = ssh_call(host, node, "Terry Tester", "tested-once", {"true"});
    EXPECT_NE(again.err.find("exec request failed"), std::string::npos) << again.err;
    host.stop();
    EXPECT_EQ(node.read("activity.log").find("ssh: login"), std::string::npos);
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
    EXPECT_NE(log.find("node 2: ssh: Terry Tester is already on node 1; refused\n"), std::string::npos) << log;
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
    }
    struct stat st {};
    ASSERT_EQ(stat((node.dir() + "/ssh_host_ed25519_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        Host host(node, kSsh);
        ASSERT_GT(host.ssh_port(), 0);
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

}  // namespace
