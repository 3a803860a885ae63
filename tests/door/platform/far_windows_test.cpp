#include <string>
#include <vector>

#include "door/platform/far.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

class FarWindows : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        attach();
    }
    uint8_t buffers[80][16] = {};
};

TEST_F(FarWindows, AHeldWindowKeepsItsBytesWhateverIsOpenedAfterIt) {
    const wire::FarAddress held = platform::far_of_held(buffers[0], sizeof buffers[0]);
    for (int i = 1; i < 80; ++i) platform::far_of(buffers[i], sizeof buffers[i]);
    EXPECT_EQ(platform::door_memory(held, sizeof buffers[0]), buffers[0]);
    // Released, it is one window among the others again.
    platform::release_window(held);
    for (int i = 1; i < 80; ++i) platform::far_of(buffers[i], sizeof buffers[i]);
    EXPECT_NE(platform::door_memory(held, sizeof buffers[0]), buffers[0]);
}

// The frame buffer's window is held from attach, so the report still goes out.
TEST_F(FarWindows, NoWindowLeftIsReportedAndEndsTheDoorWithOne) {
    for (int i = 0; i < platform::kDoorWindowCount - 1; ++i) platform::far_of_held(buffers[i], sizeof buffers[i]);
    EXPECT_EQ(exit_code([this] { platform::far_of(buffers[70], 5); }), 1);
    EXPECT_EQ(machine.log_lines, std::vector<std::string>{"paywick: every far window is held; none for 5 bytes"});
}

}  // namespace
}  // namespace host_test
