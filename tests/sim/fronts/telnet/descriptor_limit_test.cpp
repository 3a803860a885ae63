// Every way into marrick-sim started with almost no descriptors to spare: a host the kernel
// refuses a descriptor or a thread ends with one line and 64, as its usage promises, never in an
// abort (134) or a crash, whichever of its steps the limit happens to stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "run_process.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
    bool served = false;    // it told that it was listening, and was stopped with SIGTERM
    bool signalled = false; // it ended by a signal of its own
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs marrick-sim with `args` under a descriptor limit of `limit`, `input` on its standard
// input. With `serving` given, a host that prints it is serving and is stopped there.
Outcome run_limited(const std::vector<std::string>& args, long limit, const std::string& input,
                    const std::string& serving) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    testsupport::SpawnPlan plan;
    plan.in = in[0];
    plan.out = out[1];
    plan.err = err[1];
    plan.descriptor_limit = limit;
    const pid_t pid = testsupport::spawn_process(testsupport::marrick_sim_path(), args, plan);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A password or nothing: far less than a pipe holds, so the write cannot block.
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    Outcome o;
    const Clock::time_point deadline = Clock::now() + 20s;
    bool out_open = true, err_open = true, stopped = false;
    while (out_open || err_open) {
        if (!stopped && !serving.empty() && o.out.find(serving) != std::string::npos) {
            kill(pid, SIGTERM);
            o.served = stopped = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ADD_FAILURE() << "marrick-sim did not end under a limit of " << limit << "\n" << o.out << o.err;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? o.out : o.err).append(buffer, static_cast<size_t>(n));
            } else {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.signalled = WIFSIGNALED(status);
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

struct Way {
    const char* name;
    std::vector<std::string> args;  // after marrick-sim; DIR stands for the node's directory
    std::string input;
    std::string serving;            // what a host that got going prints
    std::vector<int> served_codes;  // how it ends when the limit let it do its work
};

TEST(DescriptorLimits, EveryWayInEndsWithOneLineOrDoesItsWork) {
#ifdef __SANITIZE_ADDRESS__
    // The undefined-behaviour sanitizer tests whether memory is readable through a pipe of its
    // own: without a descriptor to spare it takes every object for a bad one and ends the host.
    GTEST_SKIP() << "the address and undefined-behaviour sanitizers need descriptors of their own";
#endif
    testsupport::ScratchDir node;
    telnettest::set_up_node(node);
    telnettest::add_account(node, "Jo Caller", "secret99");
    const std::string door = testsupport::link_door();
    const std::vector<Way> ways = {
        {"script", {"--dir", "DIR", "--input", "-", "--caller", "Jo Caller", "--", door, "attach"}, "", "", {0}},
        {"console", {"--dir", "DIR", "--caller", "Jo Caller", "--", door, "attach"}, "", "", {}},
        {"listen", {"--dir", "DIR", "--listen", "127.0.0.1:0", "--", door, "attach"}, "", "listening on", {130}},
        {"ssh", {"--dir", "DIR", "--ssh", "127.0.0.1:0", "--", door, "attach"}, "", "taking SSH callers", {130}},
        {"web", {"--dir", "DIR", "--web", "127.0.0.1:0", "--", door, "attach"}, "", "web terminal on", {130}},
        {"user show", {"user", "show", "Jo Caller", "--dir", "DIR"}, "", "", {0, 1}},
        {"who", {"who", "--dir", "DIR"}, "", "", {1}},
        {"check", {"check", "--dir", "DIR"}, "", "", {0, 1}},
        {"init", {"init", "NEW", "--system", "Limits BBS", "--manager", "Sys Op"}, "secret99\n", "", {0}},
    };
    for (long limit = 5; limit <= 12; ++limit) {
        for (const Way& way : ways) {
            std::vector<std::string> args = way.args;
            for (std::string& a : args) {
                if (a == "DIR") a = node.dir();
                if (a == "NEW") a = node.path("new-" + std::to_string(limit));
            }
            const Outcome o = run_limited(args, limit, way.input, way.serving);
            SCOPED_TRACE(std::string(way.name) + " at a limit of " + std::to_string(limit) + ":\n" + o.out + o.err);
            EXPECT_FALSE(o.signalled);
            if (o.served || (o.exit_code != 64 && !way.served_codes.empty())) {
                EXPECT_NE(std::find(way.served_codes.begin(), way.served_codes.end(), o.exit_code),
                          way.served_codes.end())
                    << o.exit_code;
                continue;
            }
            EXPECT_EQ(o.exit_code, 64);
            // A failed init says why, then that it took back what it had made.
            const bool undone = std::string(way.name) == "init" &&
                                o.err.find("\nmarrick-sim: init took back") != std::string::npos;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), undone ? 2 : 1);
            EXPECT_EQ(o.err.rfind("marrick-sim: ", 0), 0u);
        }
    }
}

}  // namespace
