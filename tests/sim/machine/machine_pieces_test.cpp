// The machine clock, DOS and serial answers, frames and queues.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "wire/host_contract.h"
#include "wire/interrupts.h"
#include "sim/machine/dos_services.h"
#include "sim/machine/exchange_slots.h"
#include "sim/machine/fault_plan.h"
#include "sim/machine/frames.h"
#include "sim/machine/kernel.h"
#include "sim/machine/machine_clock.h"
#include "sim/machine/task_table.h"
#include "sim/machine/wait_scheduler.h"

namespace {

using wire::Registers;

// Every door gets a memory file of its own, whose bytes are the host's mapping and hold nothing of
// an earlier door's: more doors at once than slots made ahead, and again after they are given back.
TEST(ExchangeSlots, EachIsAFreshFileOfItsOwnMappedByTheHost) {
    sim::ExchangeSlots slots;
    std::set<int> seen_files;
    for (int round = 0; round < 2; ++round) {
        std::vector<sim::MappedSlot> taken;
        for (int door = 0; door < static_cast<int>(contract::kMaxNodes) + 8; ++door) {
            const sim::MappedSlot slot = slots.take();
            ASSERT_TRUE(slot.made());
            taken.push_back(slot);
            const auto* bytes = reinterpret_cast<const uint8_t*>(slot.slot);
            EXPECT_EQ(static_cast<size_t>(std::count(bytes, bytes + sizeof(wire::ExchangeSlot), 0)), sizeof(wire::ExchangeSlot))
                << "round " << round << ", door " << door;
            struct stat file {};
            ASSERT_EQ(fstat(slot.fd, &file), 0);
            EXPECT_EQ(file.st_size, static_cast<off_t>(sizeof(wire::ExchangeSlot)));
            EXPECT_TRUE(seen_files.insert(static_cast<int>(file.st_ino)).second) << "a slot's file used twice";
            // What the door writes in its file is what the host reads in the slot.
            const uint32_t length = 1234 + static_cast<uint32_t>(door);
            ASSERT_EQ(pwrite(slot.fd, &length, sizeof length, offsetof(wire::ExchangeSlot, to_host_length)),
                      static_cast<ssize_t>(sizeof length));
            EXPECT_EQ(slot.slot->to_host_length, length);
        }
        for (sim::MappedSlot& slot : taken) {
            close(slot.fd);
            // A slot is dirtied after its door ends, as a leftover of the door's might: no later
            // slot shows it.
            std::memset(static_cast<void*>(slot.slot), 0xA5, sizeof(wire::ExchangeSlot));
            slots.give_back(slot.slot);
        }
    }
}

TEST(MachineClock, ParsesAndCountsCalendarDays) {
    const std::optional<int64_t> leap = sim::parse_clock_text("2024-02-29T23:59:59");
    ASSERT_TRUE(leap);
    sim::CivilTime t = sim::micros_to_civil(*leap + 1000000);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.weekday, 5);  // a Friday
    t = sim::micros_to_civil(*sim::parse_clock_text("1999-12-31T12:34:56"));
    EXPECT_EQ(t.weekday, 5);
    EXPECT_EQ(t.minute, 34);
    for (const char* bad : {"2023-02-29T00:00:00", "2024-13-01T00:00:00", "2024-01-01T24:00:00", "1979-12-31T00:00:00",
                            "2024-01-01T00:00", "2024-01-01X00:00:00", "2024-1-01T00:00:000"}) {
        EXPECT_FALSE(sim::parse_clock_text(bad)) << bad;
    }
}

TEST(MachineClock, RunsAtItsRateAndJumpsOnAdvance) {
    const auto real_start = sim::RealClock::now();
    sim::MachineClock clock(1000000000, 2.5, real_start);
    EXPECT_EQ(clock.now_micros(real_start + std::chrono::seconds(2)), 1000000000 + 5000000);
    clock.advance(3000000);
    EXPECT_EQ(clock.now_micros(real_start), 1003000000);
    // A timer 5 machine seconds ahead is 2 real seconds away at 2.5 times.
    EXPECT_EQ(clock.real_until(1003000000 + 5000000, real_start), std::chrono::microseconds(2000000));
    EXPECT_EQ(clock.real_until(1000000000, real_start), std::chrono::microseconds(0));
    EXPECT_EQ(sim::ticks_to_micros(182), 10000000);
}

TEST(MachineClock, TimersAtSlowAndFastRatesWaitTheRightRealTime) {
    const auto real_start = sim::RealClock::now();
    const int64_t pause = sim::ticks_to_micros(20);  // 1.1 s of the machine clock
    const struct {
        double rate;
        std::chrono::microseconds real;
    } cases[] = {
        {0.001, std::chrono::microseconds(1098901000)},
        {1000, std::chrono::microseconds(1099)},
        // A clock all but stopped: looked at again after a day, not a wait that overflows.
        {1e-13, std::chrono::hours(24)},
    };
    for (const auto& c : cases) {
        const sim::MachineClock clock(0, c.rate, real_start);
        const std::chrono::microseconds wait = clock.real_until(pause, real_start);
        EXPECT_NEAR(static_cast<double>(wait.count()), static_cast<double>(c.real.count()), 2) << c.rate;
        // Once the wait is over the timer is due (unless the day's wait cut it short).
        if (c.rate > 1e-9) {
            EXPECT_GE(clock.now_micros(real_start + wait), pause) << c.rate;
        }
    }
}

TEST(DosServices, PresenceDateAndTime) {
    wire::Registers r;
    r.ax = wire::make_word(contract::kPresenceFunction, 0);
    sim::dos_interrupt(r, 0);
    EXPECT_EQ(r.ax, contract::kHostSignature);
    EXPECT_NE(r.bx, 0);

    const int64_t when = *sim::parse_clock_text("2031-07-04T09:08:07") + 560000;
    r = wire::Registers{};
    r.ax = wire::make_word(wire::kDosGetTime, 0);
    sim::dos_interrupt(r, when);
    EXPECT_EQ(r.cx, wire::make_word(9, 8));
    EXPECT_EQ(r.dx, wire::make_word(7, 56));
    r = wire::Registers{};
    r.ax = wire::make_word(wire::kDosGetDate, 0);
    sim::dos_interrupt(r, when);
    EXPECT_EQ(r.cx, 2031);
    EXPECT_EQ(r.dx, wire::make_word(7, 4));
    EXPECT_EQ(wire::low_byte(r.ax), 5);  // a Friday

    r = wire::Registers{};
    r.ax = 0x3000;
    r.bx = 9;
    sim::dos_interrupt(r, when);
    EXPECT_EQ(r.ax, 0x3000);
    EXPECT_EQ(r.bx, 9);
}

TEST(Frames, TypedLineIsCutToTheInputFrameAndBulkListEndsAt255) {
    const sim::Frame line = sim::typed_line_frame(3, std::string(2000, 'x'));
    EXPECT_EQ(line.size(), contract::message::kInputReceiveSize);
    EXPECT_EQ(sim::frame_type(line), contract::kFrameText);
    EXPECT_EQ(sim::frame_node(line), 3);
    EXPECT_EQ(sim::frame_text(line).size(), 1199u);

    sim::Frame bulk(contract::bulk::kSize, 0);
    contract::store_far(&bulk[contract::bulk::kText], wire::FarAddress{4, 0x8001});
    contract::store_u16(&bulk[contract::bulk::kNodes], 2);
    contract::store_u16(&bulk[contract::bulk::kNodes + 2], 7);
    contract::store_u16(&bulk[contract::bulk::kNodes + 4], contract::bulk::kEndOfNodes);
    contract::store_u16(&bulk[contract::bulk::kNodes + 6], 9);
    sim::BulkFields fields;
    ASSERT_TRUE(sim::read_bulk_frame(bulk, fields));
    EXPECT_EQ(fields.nodes, (std::vector<uint16_t>{2, 7}));
    EXPECT_EQ(fields.text.segment, 0x8001);
    EXPECT_FALSE(sim::read_bulk_frame(sim::Frame(8, 0), fields));
}

TEST(Kernel, QueuesAreBoundedButTheHostsOwnFramesGetIn) {
    sim::Kernel kernel;
    for (size_t i = 0; i < sim::Kernel::kQueueDepth; ++i) ASSERT_TRUE(kernel.push(4, sim::Frame{1, 0}));
    EXPECT_FALSE(kernel.push(4, sim::Frame{1, 0}));
    EXPECT_TRUE(kernel.push(4, sim::terminate_frame(1), true));
    EXPECT_EQ(kernel.depth(4), sim::Kernel::kQueueDepth + 1);
    EXPECT_FALSE(kernel.waiting(5));
    EXPECT_EQ(kernel.take(4), (sim::Frame{1, 0}));

    // All queues together are bounded too: a door that sends to queue after queue gets "full".
    sim::Kernel spread;
    const sim::Frame big(0xFFFF, 0);
    uint16_t queue = 100;
    while (queue < 1100 && spread.push(queue, big)) ++queue;
    EXPECT_LT(queue, 1100);
    EXPECT_LE(size_t{queue - 100u} * big.size(), sim::Kernel::kMaxQueuedBytes);
    EXPECT_GT(queue, 100 + 200);
    EXPECT_TRUE(spread.take(100));
    EXPECT_TRUE(spread.push(queue, big));  // what is taken makes room again

    EXPECT_TRUE(kernel.lock_free());
    kernel.take_lock(3);
    EXPECT_FALSE(kernel.release_lock(4));
    EXPECT_TRUE(kernel.release_lock(3));
    EXPECT_TRUE(kernel.lock_free());
}

// Each task meets its faults at its own Nth send, receive and output, counted from its start,
// whatever other tasks do meanwhile.
TEST(FaultPlan, CountsEachTasksOwnSendsReceivesAndOutputs) {
    sim::FaultSettings settings;
    settings.queue_full = 2;
    settings.queue_full_at = 4;
    settings.receive_busy = 2;
    settings.terminate_at_receive = 3;
    settings.port_free_at = 1;
    settings.carrier_drop_at = 3;
    sim::FaultPlan plan(settings);
    for (const uint16_t task : {uint16_t{1}, uint16_t{2}}) {
        const sim::FaultPlan::PortFault start = plan.task_started(task);
        EXPECT_TRUE(start.free_port);
        EXPECT_FALSE(start.drop_carrier);
    }
    std::vector<bool> refused;
    for (int send = 1; send <= 5; ++send) {
        refused.push_back(plan.refuse_send(1));
        EXPECT_EQ(plan.refuse_send(2), refused.back()) << send;
    }
    EXPECT_EQ(refused, (std::vector<bool>{true, true, false, true, false}));
    EXPECT_FALSE(plan.on_receive(1).busy);
    EXPECT_TRUE(plan.on_receive(1).busy);
    EXPECT_TRUE(plan.on_receive(1).terminate);
    EXPECT_FALSE(plan.on_receive(2).busy);  // task 2's first
    EXPECT_FALSE(plan.after_output(1).drop_carrier);
    EXPECT_TRUE(plan.after_output(1).drop_carrier);  // just after output 2, before output 3
    EXPECT_FALSE(plan.after_output(1).drop_carrier);

    // A number given out again is a new task: its counts start afresh.
    plan.task_ended(1);
    plan.task_started(1);
    EXPECT_TRUE(plan.refuse_send(1));
    EXPECT_FALSE(plan.on_receive(1).busy);
}

// A number comes back only after every other has been given out, and only once its task has
// ended and been taken out; a full table gives none.
TEST(TaskTable, GivesNumbersRoundTheTable) {
    sim::TaskTable table(5);  // numbers 1 to 4
    const auto add = [&table] {
        const std::optional<uint16_t> number = table.next_number();
        if (!number) return uint16_t{0};
        auto task = std::make_unique<sim::Task>();
        task->number = *number;
        table.add(std::move(task));
        return *number;
    };
    EXPECT_EQ(add(), 1);
    EXPECT_EQ(add(), 2);
    table.find(1)->exited = true;
    EXPECT_EQ(table.live().size(), 1u);
    EXPECT_EQ(add(), 3);  // 1 has ended but is still in the table
    table.remove_ended();
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_EQ(add(), 4);
    EXPECT_EQ(add(), 1);  // round the table
    EXPECT_TRUE(table.full());
    EXPECT_EQ(add(), 0);
    table.find(3)->exited = true;
    table.remove_ended();
    EXPECT_EQ(add(), 3);
}

// Each wait goes on when what it waits for is there, and not before; a task that is not parked
// (running, its job in progress, ended) is never touched.
TEST(WaitScheduler, EachWaitGoesOnWhenItsCauseIsThere) {
    using sim::Wait;
    using sim::WaitOutcome;
    const int64_t now = 1000;
    const struct {
        const char* what;
        Wait wait;
        int64_t deadline;  // pause and idle
        bool woken;
        bool frame;
        bool port;
        WaitOutcome expected;
    } cases[] = {
        {"a pause not yet over", Wait::Pause, now + 1, false, true, true, WaitOutcome::Holds},
        {"a pause over", Wait::Pause, now, false, false, false, WaitOutcome::Answer},
        {"a held yield", Wait::Idle, now + 1, false, true, true, WaitOutcome::Holds},
        {"a held yield woken", Wait::Idle, now + 1, true, false, false, WaitOutcome::Answer},
        {"a held yield's tick over", Wait::Idle, now, false, false, false, WaitOutcome::Answer},
        {"a receive on an empty queue", Wait::Receive, 0, true, false, true, WaitOutcome::Holds},
        {"a receive with a frame", Wait::Receive, 0, false, true, false, WaitOutcome::Receive},
        {"a serial read with nothing", Wait::PortInput, 0, false, true, false, WaitOutcome::Holds},
        {"a serial read with input", Wait::PortInput, 0, false, false, true, WaitOutcome::Serial},
        {"the lock", Wait::Lock, 0, false, true, true, WaitOutcome::WantsLock},
    };
    for (const auto& c : cases) {
        sim::Task task;
        task.in_interrupt = true;
        task.wait = c.wait;
        task.pause_deadline = task.idle_deadline = c.deadline;
        task.woken = c.woken;
        const sim::WaitFacts facts{c.frame, c.port};
        EXPECT_EQ(sim::wait_outcome(task, now, facts), c.expected) << c.what;
        task.in_interrupt = false;  // running: nothing to answer
        EXPECT_EQ(sim::wait_outcome(task, now + 100, facts), WaitOutcome::Holds) << c.what;
        task.in_interrupt = true;
        task.exited = true;
        EXPECT_EQ(sim::wait_outcome(task, now + 100, facts), WaitOutcome::Holds) << c.what;
    }
}

// The lock goes to who asked first, whatever the order of the table; the soonest timer is a
// pause's or a held yield's, at the clock's rate, and a woken yield's is now.
TEST(WaitScheduler, LockByOrderAndTimersAtTheClocksRate) {
    sim::Task a, b, c;
    a.wait_order = 7;
    b.wait_order = 3;
    c.wait_order = 5;
    const sim::Task* first = nullptr;
    for (const sim::Task* t : {&a, &b, &c}) first = sim::first_for_lock(first, *t);
    EXPECT_EQ(first, &b);

    const auto real_start = sim::RealClock::now();
    const sim::MachineClock clock(0, 2.0, real_start);
    sim::Task pause;
    pause.in_interrupt = true;
    pause.wait = sim::Wait::Pause;
    pause.pause_deadline = 4000000;
    EXPECT_EQ(sim::wait_timer(pause, clock, real_start), std::chrono::microseconds(2000000));
    sim::Task idle;
    idle.in_interrupt = true;
    idle.wait = sim::Wait::Idle;
    idle.idle_deadline = 4000000;
    idle.woken = true;
    EXPECT_EQ(sim::wait_timer(idle, clock, real_start), std::chrono::microseconds(0));
    sim::Task receive;
    receive.in_interrupt = true;
    receive.wait = sim::Wait::Receive;
    EXPECT_EQ(sim::wait_timer(receive, clock, real_start), std::nullopt);
}

}  // namespace
