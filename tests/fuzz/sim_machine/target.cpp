// marrick-sim's machine serving one door over a real link, with the fuzzer playing the door: any
// interrupts with any registers (frames sent from anywhere in its memory, buffers anywhere,
// bulk texts and record requests whose far addresses point anywhere), messages that are not
// interrupts at all, and answers to the host's reads and writes of its memory that are honest,
// refused, late, of the wrong kind or about other memory. Whatever the door does, the host
// keeps to the link's rules: it reads and writes the door's memory only while the door is inside
// an interrupt, never more than one payload at a time, within the buffer a send, a receive, a
// task-number request or a serial block names (and never for DOS), replies only to an interrupt, and comes to rest (every step
// ends with nothing left for it to do).
//
// Input: settings (bit 0: the presence query unanswered, bit 1: the text request unanswered,
// bit 2: record completions never set, bit 3: a caller at the door's node, whose screen shows
// what the door sends), the door's window (a door segment byte, an offset word, a size word,
// its bytes), then steps. A step's byte (its low three bits) picks an interrupt (then its vector
// byte, its service byte and registers, far addresses drawn near the window or the host tables;
// BX a word of its own when the step is 4), a message that is no interrupt (a length byte and
// its bytes), a jump of the clock (a word of milliseconds), how the door answers the next reads
// and writes of its memory (a byte), a line the caller types (a length byte and its bytes),
// the caller hanging up, or the host sending terminate.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "door_memory.h"
#include "fuzz_input.h"
#include "wire/host_contract.h"
#include "wire/link_protocol.h"
#include "wire/interrupts.h"
#include "sim/machine/activity_log.h"
#include "sim/machine/machine.h"
#include "sim/machine/machine_clock.h"
#include "sim/terminal/screen.h"
#include "sim/base/time_source.h"
#include "sim/machine/user_store.h"

namespace {

// Messages the host may send in one step before it counts as never coming to rest: a bulk text
// read to the end of its segment in payloads of 4 KB takes 16, the longest of the host's jobs
// a few more.
constexpr int kStepMessageLimit = 400;

// The host reports every fault on stderr; millions of runs of them would be most of the time.
// The sanitizers write to the descriptor itself and libFuzzer to its own stream, so reports
// still show; a failed check restores stderr first.
class QuietStderr {
public:
    QuietStderr() : saved_(stderr) { stderr = null_stream(); }
    ~QuietStderr() { stderr = saved_; }

private:
    static std::FILE* null_stream() {
        static std::FILE* null = std::fopen("/dev/null", "w");
        return null;
    }
    std::FILE* saved_;
};

enum class Mood : uint8_t {
    Honest,
    Refuses,     // every address is refused
    WrongKind,   // a PokeDone for a Peek, a PeekData for a Poke
    OtherPlace,  // the answer names another offset
    Overstates,  // PeekData's length says more than it carries
    Silent,      // no answer at all
    Raises,      // an interrupt in place of the answer
    kCount
};

struct Door {
    int fd = -1;
    wire::FarAddress window{};
    std::string bytes;
    bool inside = false;  // raised an interrupt the host has not replied to
    Mood mood = Mood::Honest;
    // The interrupt the door is inside (a second one raised meanwhile is ignored by the host).
    uint16_t raised_vector = 0;
    wire::Registers raised{};

    bool in_window(wire::FarAddress at) const {
        return at.segment == window.segment && at.offset >= window.offset &&
               static_cast<size_t>(at.offset - window.offset) < bytes.size();
    }
    void send_header(wire::Header header, const uint8_t* payload = nullptr, size_t length = 0) {
        wire::Message message;
        message.header = header;
        if (length > 0) std::memcpy(message.payload, payload, length);
        send(fd, &message, sizeof header + length, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    void raise(uint16_t vector, const wire::Registers& regs) {
        wire::Header header;
        header.op = static_cast<uint16_t>(wire::Op::Interrupt);
        header.vector = vector;
        header.regs = regs;
        send_header(header);
        if (!inside) {
            raised_vector = vector;
            raised = regs;
        }
        inside = true;
    }
    // A kernel service that names its buffer is served within that buffer and nowhere else:
    // a send reads its frame there, a receive writes its frame there, the task number and task
    // table go to the 4-byte cell.
    void check_access(const wire::Header& asked, size_t length) const {
        const uint8_t service = wire::high_byte(raised.ax);
        const bool peek = asked.op == static_cast<uint16_t>(wire::Op::Peek);
        wire::FarAddress buffer{};
        size_t size = 0;
        if (raised_vector == wire::kVectorSerial) {
            // The serial driver's blocks lie at ES:DI, CX bytes long.
            const bool block = peek ? service == contract::kSerialWriteBlock
                                    : service == contract::kSerialReadBlock || service == contract::kSerialDriverInfo;
            FUZZ_CHECK(block);
            buffer = {raised.di, raised.es};
            size = raised.cx;
        } else if (raised_vector != wire::kVectorKernel) {
            // DOS and vectors the machine has not reach no door memory.
            FUZZ_CHECK(raised_vector == wire::kVectorKernel);
        } else if (peek && service == contract::kSend) {
            buffer = {raised.si, raised.ds};
            size = raised.cx;
        } else if (!peek && service == contract::kReceive) {
            buffer = {raised.si, raised.ds};
            size = raised.cx;
        } else if (!peek && (service == contract::kTaskNumber || service == contract::kTaskTable)) {
            buffer = {raised.bx, raised.es};
            size = 4;
        } else {
            return;
        }
        FUZZ_CHECK(asked.segment == buffer.segment && asked.offset >= buffer.offset);
        FUZZ_CHECK(asked.offset - buffer.offset + length <= size);
    }
    // The door's answer to one Peek or Poke, as its mood says.
    void answer(const wire::Header& asked, const uint8_t* payload, size_t payload_length) {
        const bool peek = asked.op == static_cast<uint16_t>(wire::Op::Peek);
        const wire::FarAddress at{asked.offset, asked.segment};
        wire::Header reply;
        reply.op = static_cast<uint16_t>(peek ? wire::Op::PeekData : wire::Op::PokeDone);
        reply.segment = asked.segment;
        reply.offset = asked.offset;
        reply.status = in_window(at) ? wire::kLinkOk : wire::kLinkRefused;
        switch (mood) {
            case Mood::Silent: return;
            case Mood::Raises: send_header(wire::Header{static_cast<uint16_t>(wire::Op::Interrupt)}); return;
            case Mood::Refuses: reply.status = wire::kLinkRefused; break;
            case Mood::WrongKind:
                reply.op = static_cast<uint16_t>(peek ? wire::Op::PokeDone : wire::Op::PeekData);
                break;
            case Mood::OtherPlace: reply.offset = static_cast<uint16_t>(reply.offset + 1); break;
            default: break;
        }
        if (reply.status != wire::kLinkOk) {
            send_header(reply);
            return;
        }
        const size_t from = static_cast<size_t>(at.offset - window.offset);
        if (peek) {
            const size_t count = std::min<size_t>(asked.length, bytes.size() - from);
            reply.length = static_cast<uint16_t>(mood == Mood::Overstates ? asked.length : count);
            send_header(reply, reinterpret_cast<const uint8_t*>(bytes.data()) + from, count);
            return;
        }
        // A Poke that does not fit its window whole is refused and writes nothing.
        if (payload_length > bytes.size() - from) {
            reply.status = wire::kLinkRefused;
        } else {
            std::memcpy(bytes.data() + from, payload, payload_length);
        }
        send_header(reply);
    }
};

// The door's node.
constexpr int kNode = 1;

// A caller whose keys are the input's steps: the machine is told of each directly.
class SilentCaller : public sim::Caller {
public:
    int input_fd() const override { return -1; }
    void read_input(sim::CallerLine&) override {}
    bool step(sim::CallerLine&) override { return false; }
    bool gone() const override { return false; }
};

struct Host {
    sim::ManualTime time;
    sim::MachineClock clock{0, 1.0, time.now()};
    std::unique_ptr<sim::Machine> machine;
    uint16_t task = 0;
};

sim::UserFile& users() {
    static sim::UserFile file;
    return file;
}

sim::ActivityLog& activity_log() {
    static sim::ActivityLog log("/dev/null");
    return log;
}

// The host takes what the door sent and settles; the door answers what the host sent; until
// neither has anything more. Checks the host's messages against the link's rules.
void run_until_rest(Host& host, Door& door) {
    int messages = 0;
    for (;;) {
        bool moved = false;
        sim::Task* task = host.machine->task(host.task);
        // A link the host has found closed stays readable; the event loop ends its task then.
        if (task != nullptr && !task->link->closed()) {
            pollfd p{task->link->fd(), POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
                QuietStderr quiet;
                host.machine->on_link_readable(*task);
                moved = true;
            }
        }
        {
            QuietStderr quiet;
            host.machine->settle();
        }
        wire::Message message;
        const ssize_t got = recv(door.fd, &message, sizeof message, MSG_DONTWAIT);
        if (got > 0) {
            moved = true;
            FUZZ_CHECK(++messages <= kStepMessageLimit);
            FUZZ_CHECK(static_cast<size_t>(got) >= sizeof(wire::Header));
            const wire::Header& h = message.header;
            const size_t payload = static_cast<size_t>(got) - sizeof(wire::Header);
            switch (static_cast<wire::Op>(h.op)) {
                case wire::Op::Reply:
                    FUZZ_CHECK(door.inside);
                    FUZZ_CHECK(payload == 0);
                    door.inside = false;
                    break;
                case wire::Op::Peek:
                    FUZZ_CHECK(door.inside);
                    FUZZ_CHECK(payload == 0 && h.length > 0 && h.length <= wire::kMaxPayload);
                    door.check_access(h, h.length);
                    door.answer(h, nullptr, 0);
                    break;
                case wire::Op::Poke:
                    FUZZ_CHECK(door.inside);
                    FUZZ_CHECK(payload == h.length && payload <= wire::kMaxPayload);
                    door.check_access(h, payload);
                    door.answer(h, message.payload, payload);
                    break;
                default:
                    // The host sends nothing but Reply, Peek and Poke.
                    FUZZ_CHECK(h.op == static_cast<uint16_t>(wire::Op::Reply));
            }
        }
        if (!moved) return;
    }
}

uint16_t vector_of(uint8_t byte) {
    switch (byte % 4) {
        case 0: return wire::kVectorDos;
        case 1: return wire::kVectorSerial;
        case 2: return wire::kVectorKernel;
        default: return byte;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t settings_byte = input.byte();
    sim::HostSettings settings;
    settings.faults.presence_answer = (settings_byte & 1) == 0;
    settings.faults.text_answer = (settings_byte & 2) == 0;
    settings.faults.record_completion = (settings_byte & 4) == 0;

    fuzz::clear_shared_region();
    Door door;
    const uint8_t segment_byte = input.byte();
    door.window = wire::FarAddress{input.word(), static_cast<uint16_t>(wire::kDoorSegmentFirst + segment_byte % 4)};
    door.bytes = input.bytes(input.word());
    door.bytes.resize(std::min<size_t>(door.bytes.size(), 0x10000 - door.window.offset));

    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0);
    door.fd = pair[1];
    Host host;
    sim::Screen screen(nullptr, nullptr);
    SilentCaller silent;
    {
        QuietStderr quiet;
        host.machine = std::make_unique<sim::Machine>(settings, host.clock, host.time, fuzz::shared_region(),
                                                      users(), activity_log(), 2);
        if ((settings_byte & 8) != 0) host.machine->connect_caller(kNode, silent, &screen);
        const std::optional<uint16_t> task = host.machine->add_task(kNode, -1, "fuzz", pair[0]);
        FUZZ_CHECK(task.has_value());
        host.task = *task;
    }

    while (!input.empty()) {
        const uint8_t step = input.byte();
        switch (step % 8) {
            case 0:
            case 4: {
                const uint16_t vector = vector_of(input.byte());
                uint8_t service = input.byte() % 32;
                // Starting a program would run one on this machine.
                if (vector == wire::kVectorKernel &&
                    (service == contract::kStartProgram || service == contract::kStartCaptured)) {
                    service = contract::kYield;
                }
                wire::Registers r;
                r.ax = wire::make_word(service, input.byte());
                r.cx = input.word();
                r.dx = input.word();
                const wire::FarAddress ds_si = fuzz::far_address(input, door.window);
                const wire::FarAddress es_bx = fuzz::far_address(input, door.window);
                r.ds = ds_si.segment;
                r.si = ds_si.offset;
                r.es = es_bx.segment;
                r.bx = step % 8 == 4 ? input.word() : es_bx.offset;
                // The serial driver's blocks are at ES:DI.
                r.di = input.word();
                if (vector == wire::kVectorSerial) r.di = es_bx.offset;
                door.raise(vector, r);
                break;
            }
            case 1: {
                // Anything but an interrupt: short, or of another kind.
                std::string bytes = input.bytes(input.byte());
                if (bytes.size() >= 2 && bytes[0] == static_cast<char>(wire::Op::Interrupt) && bytes[1] == 0) {
                    bytes[0] = 0;
                }
                send(door.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            }
            case 2: {
                const uint16_t ms = input.word();
                QuietStderr quiet;
                host.time.advance(std::chrono::milliseconds(ms));
                host.machine->advance_clock(int64_t{ms} * 1000);
                break;
            }
            case 3:
                door.mood = static_cast<Mood>(input.byte() % static_cast<uint8_t>(Mood::kCount));
                break;
            case 5: {
                const std::string line = input.bytes(input.byte());
                QuietStderr quiet;
                host.machine->type_line(kNode, line);
                break;
            }
            case 6: {
                QuietStderr quiet;
                host.machine->hang_up(kNode);
                break;
            }
            default: {
                QuietStderr quiet;
                host.machine->send_terminate(kNode);
                break;
            }
        }
        run_until_rest(host, door);
    }

    {
        QuietStderr quiet;
        host.machine.reset();
    }
    close(door.fd);
    return 0;
}
