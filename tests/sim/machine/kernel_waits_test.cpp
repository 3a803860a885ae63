// The kernel's waits, with the test playing the doors over socket pairs: who is answered when.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "wire/host_contract.h"
#include "wire/interrupts.h"
#include "wire/link_protocol.h"
#include "sim/machine/machine.h"
#include "fake_door.h"
#include "sim_session.h"
#include "user_records.h"

namespace {

using testsupport::FakeDoor;

struct KernelFixture {
    testsupport::Session scratch;
    sim::SharedRegion region;
    sim::UserFile users;
    sim::ActivityLog log{scratch.path("activity.log")};
    sim::ManualTime time;
    sim::MachineClock clock{0, 1.0, time.now()};
    std::unique_ptr<sim::Machine> machine;
    std::vector<int> door_fds;

    explicit KernelFixture(std::chrono::microseconds idle_wait = std::chrono::microseconds(2000)) {
        EXPECT_EQ(region.create(), std::nullopt);
        sim::HostSettings settings;
        settings.idle_wait_micros = idle_wait.count();
        machine = std::make_unique<sim::Machine>(settings, clock, time, region, users, log, 4);
    }
    ~KernelFixture() {
        for (const int fd : door_fds) close(fd);
    }
    FakeDoor add_door(int node) {
        const FakeDoor door = testsupport::add_fake_door(*machine, node);
        door_fds.push_back(door.fd);
        return door;
    }
    // The door raises a kernel service; the machine takes the message.
    void raise(const FakeDoor& door, uint8_t service, wire::Registers regs = {}) {
        ASSERT_TRUE(testsupport::raise_kernel(door, service, regs));
        pump(door);
    }
    // The machine takes what the door has sent, if anything, and settles.
    void pump(const FakeDoor& door, int wait_ms = 0) {
        sim::Task* task = machine->task(door.task);
        pollfd p{task->link->fd(), POLLIN, 0};
        if (poll(&p, 1, wait_ms) > 0) machine->on_link_readable(*task);
        machine->settle();
    }
    // The reply waiting for the door, if the machine has answered.
    std::optional<wire::Registers> reply(const FakeDoor& door, int wait_ms = 0) {
        const std::optional<wire::Message> message = testsupport::next_message(door, wait_ms);
        if (!message) return std::nullopt;
        EXPECT_EQ(message->header.op, static_cast<uint16_t>(wire::Op::Reply));
        return message->header.regs;
    }
};

TEST(KernelWaits, LockWaitsForItsHolderAndComesFreeWhenTheHolderDies) {
    KernelFixture f;
    const FakeDoor a = f.add_door(1);
    const FakeDoor b = f.add_door(2);
    const FakeDoor c = f.add_door(3);
    f.raise(a, contract::kLock);
    EXPECT_TRUE(f.reply(a));
    f.raise(b, contract::kLock);
    f.raise(c, contract::kLock);
    EXPECT_FALSE(f.reply(b));
    EXPECT_FALSE(f.reply(c));
    // The holder dies: the first in line gets the lock, the other still waits.
    f.machine->on_task_exit(*f.machine->task(a.task), 0);
    f.machine->settle();
    EXPECT_TRUE(f.reply(b));
    EXPECT_FALSE(f.reply(c));
    EXPECT_EQ(contract::load_u16(f.region.task_entry(a.task) + contract::kTaskEndedWord), 0xFFFF);
    EXPECT_EQ(contract::load_u16(f.region.task_entry(b.task) + contract::kTaskEndedWord), 0);
    f.raise(b, contract::kUnlock);
    EXPECT_TRUE(f.reply(b));
    EXPECT_TRUE(f.reply(c));
}

TEST(KernelWaits, ReceiveWaitsForAFrameAndQueueWaitingSeesIt) {
    KernelFixture f;
    const FakeDoor a = f.add_door(1);
    wire::Registers r;
    r.dx = sim::input_queue_of(1);
    f.raise(a, contract::kQueueWaiting, r);
    EXPECT_EQ(f.reply(a)->ax, 0);
    // A receive into host memory (no peeks or pokes over the link needed): the user table.
    const wire::FarAddress buffer = sim::SharedRegion::user_table();
    r.ds = buffer.segment;
    r.si = buffer.offset;
    r.cx = 3;
    f.raise(a, contract::kReceive, r);
    EXPECT_FALSE(f.reply(a));
    EXPECT_TRUE(f.machine->door_waits_for_line(1));
    f.machine->type_line(1, "hello");
    f.machine->settle();
    const std::optional<wire::Registers> answered = f.reply(a);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->ax, 3);  // cut to CX
    EXPECT_EQ(f.region.user_entry(0)[0], contract::kFrameText);
    EXPECT_EQ(f.region.user_entry(0)[3], 0);  // not past CX
}

// A yield between two pieces of work goes on at once; a door that yields again with nothing done
// since is polling, and is held until its tick passes or something happens for it.
TEST(KernelWaits, AYieldGoesOnAtOnceAndOnlyAPollingDoorIsHeld) {
    KernelFixture f(std::chrono::seconds(30));
    const FakeDoor a = f.add_door(1);
    f.raise(a, contract::kYield);
    EXPECT_TRUE(f.reply(a));
    f.raise(a, contract::kQueueWaiting);  // a poll is no work
    EXPECT_TRUE(f.reply(a));
    f.raise(a, contract::kYield);
    EXPECT_FALSE(f.reply(a));
    ASSERT_TRUE(f.machine->next_timer());
    EXPECT_GT(*f.machine->next_timer(), std::chrono::seconds(25));
    f.time.advance(std::chrono::seconds(31));  // by the machine clock: the yield is answered
    f.machine->settle();
    EXPECT_TRUE(f.reply(a));
    f.raise(a, contract::kYield);
    EXPECT_FALSE(f.reply(a));
    f.machine->advance_clock(1);  // an event: the yield is answered at once
    f.machine->settle();
    EXPECT_TRUE(f.reply(a));

    // The typed line woke nothing held, but its receive is work: the next yield goes on.
    f.machine->type_line(1, "hello");
    wire::Registers r;
    r.dx = sim::input_queue_of(1);
    const wire::FarAddress buffer = sim::SharedRegion::user_table();
    r.ds = buffer.segment;
    r.si = buffer.offset;
    r.cx = 3;
    f.raise(a, contract::kReceive, r);
    EXPECT_TRUE(f.reply(a));
    f.raise(a, contract::kYield);
    EXPECT_TRUE(f.reply(a));
    f.raise(a, contract::kYield);
    EXPECT_FALSE(f.reply(a));

    KernelFixture quick(std::chrono::microseconds(0));
    const FakeDoor b = quick.add_door(1);
    for (int i = 0; i < 2; ++i) {
        quick.raise(b, contract::kYield);
        EXPECT_TRUE(quick.reply(b));
    }
}

TEST(KernelWaits, SendToAFullQueueAnswersMinusOne) {
    KernelFixture f;
    const FakeDoor a = f.add_door(1);
    // A frame in host memory, sent to another node's input queue.
    uint8_t* frame = f.region.user_entry(0);
    contract::store_u16(frame, contract::kFrameText);
    wire::Registers r;
    r.dx = sim::input_queue_of(2);
    r.ds = sim::SharedRegion::user_table().segment;
    r.cx = 6;
    for (size_t i = 0; i < sim::Kernel::kQueueDepth; ++i) {
        f.raise(a, contract::kSend, r);
        ASSERT_EQ(f.reply(a)->ax, 0);
    }
    f.raise(a, contract::kSend, r);
    EXPECT_EQ(f.reply(a)->ax, contract::kSendQueueFull);
}

TEST(KernelWaits, EmptyFramesAndReceivesOfNoBytes) {
    KernelFixture f;
    const FakeDoor a = f.add_door(1);
    const wire::FarAddress buffer = sim::SharedRegion::user_table();
    wire::Registers r;
    r.dx = sim::input_queue_of(1);
    r.ds = buffer.segment;
    r.si = buffer.offset;
    r.cx = 0;  // a frame of no bytes, sent to the door's own queue and received whole
    f.raise(a, contract::kSend, r);
    EXPECT_EQ(f.reply(a)->ax, 0);
    f.raise(a, contract::kReceive, r);
    EXPECT_EQ(f.reply(a)->ax, 0);
    // A receive of no bytes takes the frame and stores nothing of it.
    f.region.user_entry(0)[0] = 0x5A;
    f.machine->type_line(1, "hello");
    f.raise(a, contract::kReceive, r);
    EXPECT_EQ(f.reply(a)->ax, 0);
    EXPECT_EQ(f.region.user_entry(0)[0], 0x5A);
    f.raise(a, contract::kQueueWaiting, r);
    EXPECT_EQ(f.reply(a)->ax, 0);
}

TEST(KernelWaits, AnAnswerAboutOtherMemoryShutsTheDoorsLink) {
    KernelFixture f;
    const FakeDoor a = f.add_door(1);
    const FakeDoor b = f.add_door(2);
    // Door a answers the host's read of its frame with bytes of the next address over.
    std::thread door([&a] {
        wire::Message asked;
        if (recv(a.fd, &asked, sizeof asked, 0) < static_cast<ssize_t>(sizeof(wire::Header))) return;
        wire::Message answer{};
        answer.header.op = static_cast<uint16_t>(wire::Op::PeekData);
        answer.header.segment = asked.header.segment;
        answer.header.offset = static_cast<uint16_t>(asked.header.offset + 1);
        answer.header.length = asked.header.length;
        send(a.fd, &answer, sizeof(wire::Header) + asked.header.length, 0);
    });
    wire::Registers r;
    r.dx = sim::input_queue_of(2);
    r.ds = wire::kDoorSegmentFirst;
    r.cx = 6;
    f.raise(a, contract::kSend, r);
    door.join();
    f.pump(a, 1000);
    // No frame was sent, and the door finds its link shut rather than waiting for an answer.
    wire::Message rest;
    EXPECT_EQ(recv(a.fd, &rest, sizeof rest, 0), 0);
    f.raise(b, contract::kQueueWaiting, r);
    EXPECT_EQ(f.reply(b)->ax, 0);
    EXPECT_NE(f.scratch.read("activity.log").find("does not match"), std::string::npos) << f.scratch.read("activity.log");
}

}  // namespace
