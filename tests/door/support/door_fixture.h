// A fresh fake machine and the door's state as at start for every test of the door in-process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/link/host_link.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "tests/door/support/fake_machine.h"

namespace host_test {

class HostTest : public ::testing::Test {
protected:
    fake::Machine& machine = fake::machine;

    void SetUp() override {
        // The door's state first: the machine then maps its host region afresh.
        platform::reset_door_state();
        machine.reset();
    }

    // Attaches through the real door_attach, with the go-ahead waiting; the kernel calls of
    // the attach are then forgotten, so that a test counts only its own.
    void attach() {
        machine.push_go_ahead();
        host::door_attach();
        machine.kernel_calls.clear();
        machine.yields = 0;
    }

    // The exit code with which `run` ends the door; fails the test when it returns instead.
    static int exit_code(const std::function<void()>& run) {
        try {
            run();
        } catch (const fake::DoorExit& e) {
            return e.code;
        }
        ADD_FAILURE() << "the door did not exit";
        return -1;
    }
};

}  // namespace host_test
