// `new` over SSH by a client that sends password authentication with an empty password instead of
// "none" first (libssh's client here; OpenSSH tries "none" and never shows this): it registers as
// "none" does, and an empty password is still refused for every other name.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <chrono>
#include <string>

#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace telnettest;
using Clock = std::chrono::steady_clock;

struct Outcome {
    int auth = SSH_AUTH_ERROR;
    std::string screen;  // with a terminal and a shell after a login: what came up to `want`
};

// One call: password authentication as `name` with `password`, and after a login a terminal
// whose screen is read until `want` comes or 20 seconds pass.
Outcome call(int port, const std::string& name, const std::string& password, const std::string& known_hosts,
             const std::string& want) {
    Outcome out;
    ssh_session s = ssh_new();
    bool read_config = false;
    long timeout = 20;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, name.c_str());
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &read_config);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    if (ssh_connect(s) != SSH_OK) {
        ADD_FAILURE() << "connect: " << ssh_get_error(s);
        ssh_free(s);
        return out;
    }
    out.auth = ssh_userauth_password(s, nullptr, password.c_str());
    if (out.auth == SSH_AUTH_SUCCESS) {
        ssh_channel channel = ssh_channel_new(s);
        if (ssh_channel_open_session(channel) == SSH_OK && ssh_channel_request_pty(channel) == SSH_OK &&
            ssh_channel_request_shell(channel) == SSH_OK) {
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
            char buffer[1024];
            while (out.screen.find(want) == std::string::npos && Clock::now() < deadline) {
                const int got = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 500);
                if (got < 0 || (got == 0 && ssh_channel_is_eof(channel))) break;
                out.screen.append(buffer, static_cast<size_t>(got));
            }
        }
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
    ssh_disconnect(s);
    ssh_free(s);
    return out;
}

TEST(SshEmptyPassword, OnlyNewIsLetInWithIt) {
    testsupport::ScratchDir node;
    set_up_node(node);
    add_account(node, "Terry Tester", "tested-once");
    Host host(node, {"--ssh", "127.0.0.1:0"});
    ASSERT_GT(host.ssh_port(), 0);
    const std::string known_hosts = node.dir() + "/known_hosts";
    struct Case {
        std::string name;
        std::string password;
        int auth;
    };
    const Case cases[] = {
        {"new", "", SSH_AUTH_SUCCESS},
        {"NEW", "", SSH_AUTH_SUCCESS},
        {"new", "a-password", SSH_AUTH_DENIED},  // `new` is no account: a password proves nothing
        {"Terry Tester", "", SSH_AUTH_DENIED},
    };
    for (const Case& c : cases) {
        const Outcome got = call(host.ssh_port(), c.name, c.password, known_hosts, "Choose a user name: ");
        EXPECT_EQ(got.auth, c.auth) << c.name << " / " << c.password;
        if (c.auth == SSH_AUTH_SUCCESS) {
            EXPECT_NE(got.screen.find("Choose a user name: "), std::string::npos) << got.screen;
        }
    }
    host.stop();
    const std::string log = node.read("activity.log");
    EXPECT_EQ(testsupport::count(log, "ssh: login refused for a call from 127.0.0.1:"), 2u) << log;
}

}  // namespace
