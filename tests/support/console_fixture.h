// A host with its console on 127.0.0.1, a sysop and a caller already on its books: what every
// console test starts from, whether it plays the sysop or an outsider.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run_process.h"
#include "scratch_dir.h"
#include "sim_session.h"
#include "telnet_harness.h"

namespace consoletest {

inline constexpr char kSysop[] = "Jo Sysop";
inline constexpr char kPassword[] = "sysop-pass-1";
inline constexpr char kCaller[] = "Al Caller";
inline constexpr char kCallerPassword[] = "caller-pass-1";

class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        telnettest::set_up_node(dir_);
        telnettest::add_account(dir_, kSysop, kPassword);
        telnettest::add_account(dir_, kCaller, kCallerPassword);
        const testsupport::ProcessResult named = testsupport::run_process(
            testsupport::marrick_sim_path(), {"user", "sysop", "add", kSysop, "--dir", dir_.dir()}, "", 30);
        ASSERT_EQ(named.exit_code, 0) << named.err;
    }
    std::unique_ptr<telnettest::Host> start(std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--console", "127.0.0.1:0"});
        auto host = std::make_unique<telnettest::Host>(dir_, options);
        EXPECT_NE(host->console_port(), 0) << host->err();
        return host;
    }
    std::string log() const { return dir_.read("activity.log"); }
    bool logged(const std::string& text) const {
        return telnettest::wait_until([&] { return log().find(text) != std::string::npos; });
    }

    testsupport::ScratchDir dir_;
};

}  // namespace consoletest
