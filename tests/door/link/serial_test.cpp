/*
 * Checks the wrappers around the serial driver's interrupt: the registers they load, the results
 * they hand back, and how the wait for an empty output buffer uses the status service. A hook on
 * the machine's interrupts records the registers of each serial interrupt and, if the test has
 * prepared an answer, puts it in their place. One table compares the loaded registers service by
 * service; the later tests set answer and follow it back to the caller. Unlike the other link
 * tests, the set-up here does not attach the door.
 */
#include <functional>
#include <string>
#include <vector>

#include "wire/host_contract.h"
#include "door/platform/raise.h"
#include "door/link/serial.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

namespace ss = host::serial_service;
using wire::Registers;

class Serial : public HostTest {
protected:
    std::vector<wire::Registers> raised;
    wire::Registers answer;  // what the driver leaves in the registers
    // While false, the hook only records and the interrupt goes on to the machine; when true,
    // answer replaces all the registers and the interrupt counts as handled.
    bool answer_set = false;

    void SetUp() override {
        HostTest::SetUp();
        machine.on_interrupt = [this](uint8_t vector, wire::Registers& r) {
            if (vector != wire::kVectorSerial) return false;
            // Must come before the answer is copied in, or raised would hold the driver's
            // registers instead of the door's.
            raised.push_back(r);
            if (answer_set) r = answer;
            return answer_set;
        };
    }
};

// Leaves SI and DS at their initial values. same() compares those two as well, so a service that
// loaded either of them by mistake would fail.
wire::Registers regs(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t di = 0, uint16_t es = 0) {
    wire::Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.di = di;
    r.es = es;
    return r;
}

bool same(const wire::Registers& a, const wire::Registers& b) {
    return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si && a.di == b.di &&
           a.ds == b.ds && a.es == b.es;
}

// Each member loads exactly its row's registers, and nothing else.
TEST_F(Serial, EveryServiceLoadsItsRowsRegisters) {
    const wire::FarAddress far{0x1234, 0x9ABC};
    uint8_t buffer[16] = {};
    const wire::FarAddress buffer_at = platform::far_of(buffer, sizeof buffer);
    struct Case {
        const char* name;
        std::function<void()> call;
        wire::Registers loaded;
    };
    // AH holds the service number and AL its argument, if it has one; DX holds the port. Sending
    // 'A', which is 0x41, to port 5 thus gives AX 0x0B41 and DX 5. Buffers go in ES:DI with their
    // length in CX. Row 41 loads no address although it is given one: the wrapper fills that cell
    // itself after the interrupt.
    const Case cases[] = {
        {"00", [] { ss::set_line(5, 0x83); }, regs(0x0083, 0, 0, 5)},
        {"02", [] { ss::receive(5); }, regs(0x0200, 0, 0, 5)},
        {"03", [] { ss::status(5); }, regs(0x0300, 0, 0, 5)},
        {"04", [] { ss::initialise(5); }, regs(0x0400, 0, 0, 5)},
        {"05", [] { ss::deinitialise(5); }, regs(0x0500, 0, 0, 5)},
        {"06 raise", [] { ss::set_dtr(5, true); }, regs(0x0601, 0, 0, 5)},
        {"06 lower", [] { ss::set_dtr(5, false); }, regs(0x0600, 0, 0, 5)},
        {"09", [] { ss::purge_output(5); }, regs(0x0900, 0, 0, 5)},
        {"0A", [] { ss::purge_input(5); }, regs(0x0A00, 0, 0, 5)},
        {"0B", [] { ss::transmit_no_wait(5, 'A'); }, regs(0x0B41, 0, 0, 5)},
        {"0F", [] { ss::flow_control(5, 0xF2); }, regs(0x0FF2, 0, 0, 5)},
        {"18", [&] { ss::read_block(5, buffer, 16); }, regs(0x1800, 0, 16, 5, buffer_at.offset, buffer_at.segment)},
        {"19", [&] { ss::write_block(5, buffer, 10); }, regs(0x1900, 0, 10, 5, buffer_at.offset, buffer_at.segment)},
        {"1B", [&] { ss::driver_info(5, buffer, 16); }, regs(0x1B00, 0, 16, 5, buffer_at.offset, buffer_at.segment)},
        {"40", [] { ss::service_40(5, 0x1111, 0x2222, 0x3333); }, regs(0x4000, 0x1111, 0x2222, 5, 0x3333)},
        {"41", [&] { ss::service_41(far); }, regs(0x4100, 0, 0, 0)},
        {"42", [] { ss::service_42(); }, regs(0x4200, 0, 0, 0)},
        {"43", [] { ss::service_43(5, 0x1111, 0x2222); }, regs(0x4300, 0x1111, 0x2222, 5)},
        {"44", [] { ss::service_44(); }, regs(0x4400, 0, 0, 0)},
        {"45", [] { ss::service_45(5); }, regs(0x4500, 0, 0, 5)},
        {"46", [&] { ss::service_46(far); }, regs(0x4600, 0, 0, 0, 0x1234, 0x9ABC)},
        {"48", [] { ss::service_48(5); }, regs(0x4800, 0, 0, 5)},
        {"49", [] { ss::service_49(5, 0x7F); }, regs(0x497F, 0, 0, 5)},
        {"4A", [] { ss::service_4a(5, 0x01); }, regs(0x4A01, 0, 0, 5)},
        {"4B", [] { ss::service_4b(5); }, regs(0x4B00, 0, 0, 5)},
        {"4C", [] { ss::service_4c(5); }, regs(0x4C00, 0, 0, 5)},
    };
    for (const Case& c : cases) {
        raised.clear();
        c.call();
        // One call must raise exactly one interrupt; a repeated request would fail here even with
        // the right registers.
        ASSERT_EQ(raised.size(), 1u) << c.name;
        EXPECT_TRUE(same(raised[0], c.loaded)) << c.name << ": AX " << std::hex << raised[0].ax << " BX "
                                              << raised[0].bx << " CX " << raised[0].cx << " DX "
                                              << raised[0].dx << " DI " << raised[0].di << " ES "
                                              << raised[0].es;
    }
}

TEST_F(Serial, ResultsComeBackAsTheDriverLeavesThem) {
    answer_set = true;
    answer = regs(0x12C8, 0, 0, 0);
    // 0xC8 is 200, but -56 if taken as a signed byte.
    EXPECT_EQ(ss::receive(1), 200);  // AH cleared, and never a negative number
    answer = regs(0x00C8, 0, 0, 0);
    EXPECT_EQ(ss::receive(1), 200);
    answer = regs(0xFFFF, 0, 0, 0);
    // A block read returns the whole of AX unsigned, so 0xFFFF stays 65535 and does not become -1.
    EXPECT_EQ(ss::read_block(1, nullptr, 0), 0xFFFF);
    EXPECT_EQ(ss::service_4c(1), 0xFFFF);

    // 41h: BX into the low word, AX into the high word of the cell.
    uint8_t cell[4] = {};
    answer = regs(0x5678, 0x1234, 0, 0);
    EXPECT_EQ(ss::service_41(platform::far_of(cell, sizeof cell)), 0x5678);
    // The low byte of each word comes first: BX 0x1234 is stored as 34 12, then AX 0x5678 as 78
    // 56. The call also returns AX.
    EXPECT_EQ(std::vector<uint8_t>(cell, cell + 4), (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56}));
}

TEST_F(Serial, WaitOutputEmptyYieldsBeforeEachStatusRequest) {
    answer_set = true;
    answer = regs(contract::kStatusOutputEmpty | contract::kStatusCarrierDetect, 0, 0, 0);
    // Even with the output already empty the wait yields once, because the yield comes before the
    // status request.
    host::serial_wait_output_empty(2);
    EXPECT_EQ(machine.yields, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].ax, 0x0300);
    EXPECT_EQ(raised[0].dx, 2);

    raised.clear();
    // The hook below compares the count with 3, so the yield of the first wait must not be
    // included.
    machine.yields = 0;
    // Carrier alone must not end the wait; only the output-empty bit does. The third yield changes
    // the answer, and the status request right after it sees the change, which makes three yields
    // and three requests.
    answer = regs(contract::kStatusCarrierDetect, 0, 0, 0);
    machine.on_yield = [&] {
        if (machine.yields == 3) answer = regs(contract::kStatusOutputEmpty, 0, 0, 0);
    };
    host::serial_wait_output_empty(2);
    EXPECT_EQ(machine.yields, 3);
    EXPECT_EQ(raised.size(), 3u);
}

}  // namespace
}  // namespace host_test
