// The door supervisor on the event loop, on a clock of the test's own: doors played over socket
// pairs (tasks without a process) or as real child processes, so that every watchdog is reached
// without waiting it out.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "wire/host_contract.h"
#include "wire/interrupts.h"
#include "wire/link_protocol.h"
#include "sim/host/door_supervisor.h"
#include "sim/base/event_loop.h"
#include "sim/machine/machine.h"
#include "fake_door.h"
#include "sim_session.h"

namespace {

using namespace std::chrono_literals;

using Door = testsupport::FakeDoor;

struct LoopFixture {
    testsupport::ScratchDir scratch;
    sim::SignalWatch signals;
    sim::SharedRegion region;
    sim::UserFile users;
    sim::ActivityLog log{scratch.path("activity.log")};
    sim::ManualTime time;
    sim::MachineClock clock{0, 1.0, time.now()};
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<sim::EventLoop> events;
    std::unique_ptr<sim::DoorSupervisor> loop;
    std::vector<Door> doors;
    std::vector<sim::DoorEnd> ended;

    LoopFixture() {
        EXPECT_EQ(region.create(), std::nullopt);
        machine = std::make_unique<sim::Machine>(sim::HostSettings{}, clock, time, region, users, log, 4);
        machine->on_task_end([this](const sim::Task& task) { ended.push_back(task.end); });
        supervise(sim::SupervisorSettings{});
    }
    void supervise(const sim::SupervisorSettings& settings) {
        loop.reset();
        events = std::make_unique<sim::EventLoop>(time);
        loop = std::make_unique<sim::DoorSupervisor>(*events, *machine, signals, settings, time);
    }
    ~LoopFixture() {
        for (const Door& d : doors) {
            if (d.fd >= 0) close(d.fd);
            if (d.pid > 0) {
                kill(d.pid, SIGKILL);
                waitpid(d.pid, nullptr, 0);
            }
        }
    }
    // A door played by the test (no process of its own).
    Door add_door(int node) {
        doors.push_back(testsupport::add_fake_door(*machine, node));
        return doors.back();
    }
    // A door process that calls the machine once (so that it counts as started), then does what
    // `then` says: 0 waits, 1 closes its link and waits, 2 ignores SIGTERM and waits.
    Door add_process(int node, int then) {
        const testsupport::LinkPair pair = testsupport::link_pair();
        // Signals wait until the child has put the test's own handlers (marrick-sim's signal
        // watch) aside, as exec would.
        sigset_t all, before;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, &before);
        const pid_t pid = fork();
        if (pid == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) signal(s, SIG_DFL);
            if (then == 2) signal(SIGTERM, SIG_IGN);
            if (then == 1) close(pair.door_end);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            for (;;) pause();
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        const Door door = testsupport::add_fake_door(*machine, node, pair, pid);
        machine->task(door.task)->ever_raised = true;
        doors.push_back(door);
        return door;
    }
    void raise(const Door& door, uint8_t service, wire::Registers regs = {}) {
        ASSERT_TRUE(testsupport::raise_kernel(door, service, regs));
        step();
    }
    sim::LoopEnd step(std::chrono::microseconds at_most = 0us) { return loop->step(at_most); }
    // The next message the machine sent the door, if any.
    std::optional<wire::Message> message(const Door& door) { return testsupport::next_message(door); }
    std::optional<wire::Registers> reply(const Door& door) {
        const std::optional<wire::Message> m = message(door);
        if (!m) return std::nullopt;
        EXPECT_EQ(m->header.op, static_cast<uint16_t>(wire::Op::Reply));
        return m->header.regs;
    }
    // Steps until the task has ended (its process reaped), for at most a few real seconds.
    bool ends(const Door& door) {
        for (int i = 0; i < 300; ++i) {
            const sim::Task* t = machine->task(door.task);
            if (t == nullptr || t->exited) return true;
            step(10ms);
        }
        return false;
    }
    bool alive(const Door& door) {
        const sim::Task* t = machine->task(door.task);
        return t != nullptr && !t->exited;
    }
};

wire::Registers frame_in_door_memory() {
    wire::Registers r;
    r.dx = contract::kQueueHost;
    r.ds = wire::kDoorSegmentFirst;
    r.cx = 6;
    return r;
}

wire::Registers receive_into_host_memory(int node) {
    wire::Registers r;
    r.dx = sim::input_queue_of(node);
    r.ds = sim::SharedRegion::user_table().segment;
    r.cx = 16;
    return r;
}

TEST(EventLoop, ADoorThatHoldsAMemoryAccessHoldsUpOnlyItself) {
    LoopFixture f;
    const Door a = f.add_door(1);
    const Door b = f.add_door(2);
    f.raise(a, contract::kLock);
    ASSERT_TRUE(f.reply(a));
    // a sends a frame from its own memory and never answers the host's read of it.
    f.raise(a, contract::kSend, frame_in_door_memory());
    const std::optional<wire::Message> peek = f.message(a);
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->header.op, static_cast<uint16_t>(wire::Op::Peek));

    // b is served all the while: its receive gets the line its caller types, its lock waits.
    f.raise(b, contract::kReceive, receive_into_host_memory(2));
    EXPECT_FALSE(f.reply(b));
    f.machine->type_line(2, "hello");
    f.step();
    ASSERT_TRUE(f.reply(b));
    f.raise(b, contract::kLock);
    EXPECT_FALSE(f.reply(b));

    // a's budget runs out: a is ended and its lock goes to b, which goes on.
    f.time.advance(9s);
    f.step();
    EXPECT_TRUE(f.alive(a));
    f.time.advance(1s);
    f.step();
    EXPECT_FALSE(f.alive(a));
    EXPECT_TRUE(f.reply(b));
    f.raise(b, contract::kQueueWaiting, receive_into_host_memory(2));
    EXPECT_TRUE(f.reply(b));
    wire::Message rest;
    EXPECT_EQ(recv(a.fd, &rest, sizeof rest, 0), 0);  // a finds its link shut
    EXPECT_NE(f.scratch.read("activity.log").find("node 1: marrick-sim: the door did not answer the host's read or "
                                                 "write of its memory within 10 s"),
              std::string::npos)
        << f.scratch.read("activity.log");
}

TEST(EventLoop, StopSignalEndsEveryDoorWhileOneHoldsAnAccess) {
    LoopFixture f;
    const Door a = f.add_door(1);
    const Door b = f.add_door(2);
    f.raise(a, contract::kSend, frame_in_door_memory());
    f.raise(b, contract::kReceive, receive_into_host_memory(2));
    ::raise(SIGINT);  // Ctrl-C at the console
    sim::LoopEnd end = sim::LoopEnd::Running;
    for (int i = 0; i < 10 && end == sim::LoopEnd::Running; ++i) end = f.step(10ms);
    EXPECT_EQ(end, sim::LoopEnd::Stopped);
    EXPECT_FALSE(f.alive(a));
    EXPECT_FALSE(f.alive(b));
}

// A task without a process is never signalled or waited for: kill(-1) would reach every process
// of the user, and waitpid(-1) would take another child's status.
TEST(EventLoop, ATaskWithoutAProcessIsEndedWithoutKillOrWaitpid) {
    LoopFixture f;
    const pid_t bystander = fork();
    if (bystander == 0) _exit(7);
    const Door a = f.add_door(1);
    f.raise(a, contract::kReceive, receive_into_host_memory(1));
    f.machine->hang_up(1);  // the door takes its terminate ... and does nothing with it
    f.step();
    ASSERT_TRUE(f.reply(a));
    f.time.advance(10s);
    for (int i = 0; i < 20; ++i) f.step(5ms);  // the bystander's SIGCHLD comes and goes meanwhile
    EXPECT_FALSE(f.alive(a));
    int status = 0;
    ASSERT_EQ(waitpid(bystander, &status, 0), bystander);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(EventLoop, WatchdogsEndDoorsThatDoNotEndByThemselves) {
    enum class Then { HangUp, CloseLink, StopIgnored, Stop };
    struct Case {
        const char* what;
        Then then;
        std::chrono::milliseconds grace;  // how long the host lets the door be
        int signal_number;                // what ends it
    };
    const Case cases[] = {
        {"its caller hung up", Then::HangUp, 10s, SIGKILL},
        {"it closed its link", Then::CloseLink, 5s, SIGKILL},
        {"asked to stop, it ignores SIGTERM", Then::StopIgnored, 2s, SIGKILL},
        {"asked to stop", Then::Stop, 0s, SIGTERM},
    };
    for (const Case& c : cases) {
        LoopFixture f;
        Door door = f.add_process(1, c.then == Then::CloseLink ? 1 : c.then == Then::StopIgnored ? 2 : 0);
        if (c.then == Then::CloseLink) {
            close(door.fd);  // the child's is the last copy of its end
            f.doors.back().fd = -1;
        }
        if (c.then == Then::HangUp) f.machine->hang_up(1);
        if (c.then == Then::Stop || c.then == Then::StopIgnored) ::raise(SIGTERM);
        for (int i = 0; i < 3; ++i) f.step(20ms);  // the host sees what happened and starts its watch
        if (c.grace > 0s) {
            f.time.advance(c.grace - 100ms);
            for (int i = 0; i < 3; ++i) f.step(20ms);
            EXPECT_TRUE(f.alive(door)) << c.what;
            f.time.advance(100ms);
        }
        ASSERT_TRUE(f.ends(door)) << c.what;
        ASSERT_EQ(f.ended.size(), 1u) << c.what;
        EXPECT_EQ(f.ended[0].signal, c.signal_number) << c.what;
    }
}

// A door that holds the kernel lock when a watchdog would end it is inside a locked stretch (a
// code being recorded as used): it gets 10 s more, once, and is ended only after them. A stop
// first sends terminate and waits 10 s for the door to end by itself.
TEST(EventLoop, ADoorInsideALockedStretchGetsTimeToLeaveIt) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "a stop" : "a hang-up");
        LoopFixture f;
        sim::SupervisorSettings settings;
        settings.terminate_grace = 10s;
        f.supervise(settings);
        const Door door = f.add_door(1);
        f.raise(door, contract::kLock);
        ASSERT_TRUE(f.reply(door));
        if (stop) ::raise(SIGTERM);
        else f.machine->hang_up(1);
        for (int i = 0; i < 3; ++i) f.step(20ms);
        const std::optional<wire::Message> terminate = f.message(door);  // nothing: the door is not in a receive
        EXPECT_FALSE(terminate.has_value());
        f.time.advance(10s);
        for (int i = 0; i < 3; ++i) f.step(20ms);
        EXPECT_TRUE(f.alive(door));
        EXPECT_NE(f.scratch.read("activity.log").find("holds the kernel lock; it has 10 s more"), std::string::npos);
        f.time.advance(9900ms);
        for (int i = 0; i < 3; ++i) f.step(20ms);
        EXPECT_TRUE(f.alive(door));
        f.time.advance(100ms);
        ASSERT_TRUE(f.ends(door));
        if (stop) {
            EXPECT_NE(f.scratch.read("activity.log").find("stopping: the door fake of  did not end within 20 s"),
                      std::string::npos)
                << f.scratch.read("activity.log");
        }
    }
}

TEST(EventLoop, AFailedPollIsReportedAsWhatItIs) {
    LoopFixture f;
    f.add_door(1);
    f.add_door(2);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 1;  // fewer descriptors than poll is given: it fails with EINVAL
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const sim::LoopEnd end = f.step();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(end, sim::LoopEnd::Failed);
    EXPECT_EQ(f.loop->failure(), "poll: Invalid argument");
    EXPECT_TRUE(f.machine->live_tasks().empty());
}

// Door after door on four nodes: the numbers and table entries of ended tasks are given out
// again, so the 127-entry table never fills.
TEST(EventLoop, TwoHundredDoorStartsOnFourNodesReuseTheirTaskNumbers) {
    LoopFixture f;
    int started = 0;
    uint16_t highest = 0;
    std::vector<uint16_t> given;
    std::map<int, uint16_t> running;  // node -> task
    const auto start = [&](int node) {
        f.machine->queue_go_ahead(node);
        sim::DoorStart door;
        door.program = testsupport::link_door();
        door.args = {"attach", "tasktable", "exit:0"};
        door.dir = f.scratch.dir();
        door.shared_fd = f.region.fd();
        uint16_t task = 0;
        ASSERT_EQ(f.machine->start_task(node, door, task), std::nullopt) << "start " << started;
        highest = std::max(highest, task);
        given.push_back(task);
        running[node] = task;
        ++started;
    };
    for (int node = 1; node <= 4; ++node) start(node);
    for (int rounds = 0; started < 200 && rounds < 100000; ++rounds) {
        f.step(10ms);
        for (int node = 1; node <= 4 && started < 200; ++node) {
            const sim::Task* t = f.machine->task(running[node]);
            if (t == nullptr || t->exited) start(node);
        }
    }
    while (!f.machine->live_tasks().empty()) f.step(10ms);
    EXPECT_EQ(started, 200);
    ASSERT_EQ(f.ended.size(), 200u);
    for (const sim::DoorEnd& end : f.ended) EXPECT_EQ(end.code, 0);
    // 200 starts on a table of 127 numbers: each number is given out in turn, round the table,
    // and comes back only after every other has been given.
    EXPECT_EQ(highest, 127);
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i], i % 127 + 1) << "start " << i;
    for (uint16_t task = 1; task <= highest; ++task) {
        EXPECT_EQ(contract::load_u16(f.region.task_entry(task) + contract::kTaskEndedWord), 0xFFFF) << task;
    }
}

}  // namespace

// A door that dies, the lock in its hands, while the host carries out its bulk text or its
// record request (the host is reading the door's memory): only that door ends. The lock is free
// again and another node's door goes on.
TEST(EventLoop, ADoorThatDiesInTheMiddleOfAHostJobEndsOnlyItself) {
    for (const uint16_t type : {contract::kFrameBulk, contract::kFrameRecordNew}) {
        SCOPED_TRACE(type);
        LoopFixture f;
        const Door a = f.add_door(1);
        const Door b = f.add_door(2);
        f.raise(a, contract::kLock);
        ASSERT_TRUE(f.reply(a));

        // The frame lies at offset 0 of the door's memory, what it points at from offset 256.
        const bool bulk = type == contract::kFrameBulk;
        std::vector<uint8_t> frame(bulk ? contract::bulk::kSize : contract::record_frame_new::kSize, 0);
        const wire::FarAddress target{0x100, wire::kDoorSegmentFirst};
        const wire::FarAddress completion{0x200, wire::kDoorSegmentFirst};
        contract::store_u16(frame.data(), type);
        if (bulk) {
            contract::store_far(frame.data() + contract::bulk::kText, target);
            contract::store_far(frame.data() + contract::bulk::kCompletion, completion);
            contract::store_u16(frame.data() + contract::bulk::kNodes, 1);
            contract::store_u16(frame.data() + contract::bulk::kNodes + 2, contract::bulk::kEndOfNodes);
            contract::store_u16(frame.data() + contract::bulk::kTaskNumber, a.task);
        } else {
            contract::store_far(frame.data() + contract::record_frame_new::kRequest, target);
            contract::store_u16(frame.data() + contract::record_frame_new::kTaskNumber, a.task);
            contract::store_far(frame.data() + contract::record_frame_new::kCompletion, completion);
        }
        wire::Registers send_regs;
        send_regs.dx = contract::kQueueHost;
        send_regs.ds = wire::kDoorSegmentFirst;
        send_regs.cx = static_cast<uint16_t>(frame.size());
        f.raise(a, contract::kSend, send_regs);
        const std::optional<wire::Message> frame_peek = f.message(a);
        ASSERT_TRUE(frame_peek);
        ASSERT_EQ(frame_peek->header.op, static_cast<uint16_t>(wire::Op::Peek));
        wire::Message data;
        data.header = frame_peek->header;
        data.header.op = static_cast<uint16_t>(wire::Op::PeekData);
        data.header.status = wire::kLinkOk;
        data.header.length = static_cast<uint16_t>(frame.size());
        std::memcpy(data.payload, frame.data(), frame.size());
        ASSERT_GT(send(a.fd, &data, sizeof data.header + frame.size(), 0), 0);
        f.step();
        const std::optional<wire::Registers> sent = f.reply(a);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->ax, 0);

        // At its yield the host reads the text or the request in the door's memory: the door dies.
        f.raise(a, contract::kYield);
        const std::optional<wire::Message> job_peek = f.message(a);
        ASSERT_TRUE(job_peek);
        EXPECT_EQ(job_peek->header.op, static_cast<uint16_t>(wire::Op::Peek));
        EXPECT_EQ(job_peek->header.offset, target.offset);
        close(a.fd);
        f.doors[0].fd = -1;
        ASSERT_TRUE(f.ends(a));

        f.raise(b, contract::kLock);
        EXPECT_TRUE(f.reply(b)) << "the lock is free again";
        f.raise(b, contract::kReceive, receive_into_host_memory(2));
        f.machine->type_line(2, "hello");
        f.step();
        EXPECT_TRUE(f.reply(b)) << "the other node goes on";
        const std::string log = f.scratch.read("activity.log");
        EXPECT_NE(log.find(bulk ? "node 1: marrick-sim: the bulk text at 8000:0100 cannot be read"
                                : "node 1: marrick-sim: record request: the RecordRequest at 8000:0100 cannot be read"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("node 2"), std::string::npos) << log;
    }
}
