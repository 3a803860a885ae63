#include <gtest/gtest.h>

#include <string>

#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

using Attach = HostTest;

TEST_F(Attach, NoHostPrintsTheLineAndEndsWithZero) {
    machine.host_present = false;
    testing::internal::CaptureStdout();
    const int code = exit_code([] { host::door_attach(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Marrick BBS 7.05 not running.\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(machine.kernel_calls.size(), 0u);
}

TEST_F(Attach, NoGoAheadWithinTwentySecondsEndsWithZero) {
    machine.ms_per_yield = 100;
    const int64_t start = machine.clock_ms;
    EXPECT_EQ(exit_code([] { host::door_attach(); }), 0);
    const int64_t waited = machine.clock_ms - start;
    EXPECT_GE(waited, 20000);
    EXPECT_LE(waited, 21000);
}

TEST_F(Attach, TerminateOnTheGoAheadQueueEndsWithZero) {
    machine.terminate(contract::kQueueGoAhead);
    machine.push_go_ahead();
    EXPECT_EQ(exit_code([] { host::door_attach(); }), 0);
}

TEST_F(Attach, NodeDataFillsTheLink) {
    machine.node = 5;
    machine.input_queue = 41;
    machine.request_queue = 42;
    machine.node_count = 8;
    machine.task_number = 12;
    machine.ms_per_yield = 500;
    int yields_before_go_ahead = 4;
    machine.on_yield = [&] {
        if (--yields_before_go_ahead == 0) machine.push_go_ahead();
    };
    EXPECT_EQ(host::door_attach(), 5);
    const host::HostLink& link = host::link;
    EXPECT_EQ(link.node, 5);
    EXPECT_EQ(link.input_queue, 41);
    EXPECT_EQ(link.request_queue, 42);
    EXPECT_EQ(link.node_count, 8);
    EXPECT_EQ(link.task_number, 12);
    EXPECT_EQ(link.user_table, machine.user_table());
    EXPECT_EQ(link.port_table, machine.port_table());
    EXPECT_EQ(link.caller_record, contract::far_plus(machine.user_table(), 5 * 620));
    EXPECT_EQ(link.port_entry, contract::far_plus(machine.port_table(), 5 * 100));
    EXPECT_EQ(contract::load_far(link.task_table_cell), machine.task_table());
    EXPECT_EQ(std::basic_string<uint8_t>(link.node_data, contract::node_data::kSize),
              std::basic_string<uint8_t>(machine.node_data().data(), contract::node_data::kSize));
    EXPECT_EQ(host::caller_record_bytes(), machine.user_record(5));
}

}  // namespace
}  // namespace host_test
