#include "sim/machine/further_services.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wire/host_contract.h"
#include "sim/machine/kernel.h"

namespace sim {

using wire::FarAddress;

// The node around a port, as the serial driver sees it.
class FurtherServices::SerialLine : public PortLine {
public:
    SerialLine(FurtherHost& machine, int node) : machine_(machine), node_(node) {}
    bool carrier() const override { return machine_.carrier(node_); }
    void transmit(std::string_view bytes) override { machine_.show(node_, std::string(bytes)); }
    void hang_up() override { machine_.hang_up(node_); }

private:
    FurtherHost& machine_;
    int node_;
};

namespace {

constexpr uint16_t kAccepted = 1;
constexpr uint16_t kRefused = 0;
// What service 19 answers for a start that failed, and to a task that started nothing.
constexpr int16_t kStartFailed = -1;

}  // namespace

// ---- The serial driver ---------------------------------------------------------------------------

void FurtherServices::serial_service(Task& task) {
    wire::Registers& r = task.regs;
    const int port_number = r.dx;
    SerialPort& p = port(port_number);
    SerialLine line(machine_, port_number);
    if (serial_must_wait(r, p, line.carrier())) {
        // No answer is given here: the registers keep the call, and the task is marked as waiting
        // for port input.
        task.wait = Wait::PortInput;
        return;
    }
    const SerialMemory reach = serial_memory(r, p);
    if (reach.kind != SerialMemory::Kind::None) {
        machine_.run_job(task, serial_job(task, reach));
        return;
    }
    serial_call(r, p, line, {});
    // The call may have taken input or changed the line, so the status is published before the
    // door goes on.
    machine_.publish_port_status(port_number);
    machine_.answer(task);
}

// A call that reads or writes the door's memory at ES:DI.
Async<void> FurtherServices::serial_job(Task& task, SerialMemory reach) {
    wire::Registers& r = task.regs;
    const int port_number = r.dx;
    const uint8_t service = wire::high_byte(r.ax);
    TaskMemory memory(machine_.region(), *task.link);
    Bytes from_door;
    if (reach.kind == SerialMemory::Kind::Read) {
        std::optional<Bytes> bytes = co_await read_exact(memory, reach.at, reach.length);
        if (!bytes) {
            machine_.door_fault(task, "the serial block of " + std::to_string(reach.length) + " bytes at " +
                                far_text(reach.at) + " cannot be read; nothing is sent");
            r.ax = 0;
            machine_.answer(task);
            co_return;
        }
        from_door = std::move(*bytes);
    }
    SerialLine line(machine_, port_number);
    Bytes to_door = serial_call(r, port(port_number), line, from_door);
    if (reach.kind == SerialMemory::Kind::Write && !to_door.empty()) {
        const size_t count = to_door.size();
        if (!co_await memory.write(reach.at, std::move(to_door))) {
            machine_.door_fault(task, "the serial buffer of " + std::to_string(count) + " bytes at " +
                                far_text(reach.at) + " cannot be written");
            r.ax = 0;
        } else if (service == contract::kSerialReadBlock) {
            // Taken only now that the door has them.
            consume_port_input(port(port_number), count);
        }
    }
    machine_.publish_port_status(port_number);
    machine_.answer(task);
}

void FurtherServices::send_to_port(int node, std::string_view bytes) {
    if (!put_port_input(port(node), bytes)) {
        machine_.note(node, "the serial port's input buffer is full; bytes are lost");
    }
    machine_.publish_port_status(node);
}

// ---- Notices, the completion frame and word requests -----------------------------------------------

std::optional<uint16_t> FurtherServices::queue_frame(Task& task, const Frame& frame) {
    if (frame_type(frame) == contract::kFrameCompletion) {
        CompletionFields fields;
        if (!read_completion_frame(frame, fields)) {
            machine_.door_fault(task,
                                "a completion frame of " + std::to_string(frame.size()) + " bytes is too short; dropped");
            return 0;
        }
        if (frame.size() != contract::completion_frame::kSize) {
            machine_.door_fault(task, "a completion frame of " + std::to_string(frame.size()) + " bytes (" +
                                std::to_string(contract::completion_frame::kSize) + " expected)");
        }
        if (fields.task != task.number) {
            machine_.door_fault(task, "a completion frame names task " + std::to_string(fields.task) +
                                ", not the door's task " + std::to_string(task.number));
        }
        // Its completion word lives in the door's memory: set at the door's next yield, as a
        // bulk frame's is.
        if (task.host_work.size() >= Kernel::kQueueDepth) return contract::kSendQueueFull;
        machine_.log(task.node, completion_log_line(fields));
        task.host_work.push_back(frame);
        return 0;
    }
    if (const std::optional<NoticeOutcome> notice = queue_notice(frame)) {
        if (notice->fault) machine_.door_fault(task, *notice->fault);
        machine_.log(task.node, notice->log_line);
        return 0;
    }
    return std::nullopt;
}

std::optional<uint16_t> FurtherServices::request_frame(Task& task, int node, const Frame& frame) {
    if (const uint16_t reply = word_reply_type(frame_type(frame)); reply != 0) {
        if (frame.size() != contract::message::kRequestLength) {
            machine_.door_fault(task, "a word request of " + std::to_string(frame.size()) + " bytes (2 expected)");
        }
        machine_.reply_to_node(node, word_reply_frame(reply, word_replies_.next()));
        return 0;
    }
    if (const std::optional<NoticeOutcome> notice = request_queue_notice(frame)) {
        if (notice->fault) machine_.door_fault(task, *notice->fault);
        machine_.log(node, notice->log_line);
        return 0;
    }
    return std::nullopt;
}

Async<void> FurtherServices::set_completion_word(Task& task, Frame frame) {
    CompletionFields fields;
    if (!read_completion_frame(frame, fields)) co_return;
    TaskMemory memory(machine_.region(), *task.link);
    if (!co_await write_u16(memory, fields.completion, 1)) {
        machine_.door_fault(task, "the completion word at " + far_text(fields.completion) + " cannot be written");
    }
}

// ---- Programs that doors start --------------------------------------------------------------------

bool FurtherServices::program_service(Task& task) {
    wire::Registers& r = task.regs;
    switch (wire::high_byte(r.ax)) {
        case contract::kStartProgram:
        case contract::kStartCaptured: {
            const uint8_t service = wire::high_byte(r.ax);
            // Service 15 hands over the go-ahead the door has just put on queue 1, which only the
            // kernel lock keeps from another starting program.
            std::string refused;
            if (r.dx != contract::kStartProgramDx) {
                refused = "service " + std::to_string(service) + " with DX = " + std::to_string(r.dx) + " (" +
                          std::to_string(contract::kStartProgramDx) + " expected)";
            } else if (service == contract::kStartProgram && !machine_.holds_lock(task)) {
                refused = "service 15 while the door does not hold the kernel lock";
            }
            if (!refused.empty()) {
                start_results_.erase(task.number);
                r.ax = kRefused;
                machine_.door_fault(task, refused + "; the start is refused");
                break;
            }
            machine_.run_job(task, start_program_job(task, service == contract::kStartCaptured));
            return true;
        }
        case contract::kStartedTask: {
            if (starts_coming_up_.erase(task.number) != 0) {
                r.ax = 0;
                break;
            }
            const auto result = start_results_.find(task.number);
            r.ax = static_cast<uint16_t>(result == start_results_.end() ? kStartFailed : result->second);
            break;
        }
        case contract::kCapturedWaiting: {
            const auto output = captured_.find(r.bx);
            const size_t waiting = output == captured_.end() ? 0 : output->second->poll();
            r.ax = static_cast<uint16_t>(std::min<size_t>(waiting, 0x7FFF));
            break;
        }
        case contract::kReadCaptured: {
            r.ax = 0;
            const auto output = captured_.find(r.bx);
            if (output != captured_.end() && output->second->poll() > 0 && r.cx > 0) {
                machine_.run_job(task, read_captured_job(task));
                return true;
            }
            break;
        }
        default:
            return false;
    }
    machine_.answer(task);
    return true;
}

// A refused start (a text the kernel does not take) leaves no result for service 19 and
// answers 0; a start that was taken answers 1, and leaves -1 there when the program could not
// run.
Async<void> FurtherServices::start_program_job(Task& task, bool captured) {
    wire::Registers& r = task.regs;
    start_results_.erase(task.number);
    const wire::FarAddress at{r.bx, r.es};
    TaskMemory memory(machine_.region(), *task.link);
    // One more than the kernel takes, to tell a text that is too long.
    const std::optional<std::string> text = co_await read_text(memory, at, kMaxCommandText + 1);
    if (!text) {
        machine_.door_fault(task, "the command text at " + far_text(at) + " cannot be read; the start is refused");
    } else {
        start_program(task, *text, captured);
    }
    r.ax = start_results_.count(task.number) != 0 ? kAccepted : kRefused;
    if (r.ax == kAccepted) starts_coming_up_.insert(task.number);
    machine_.answer(task);
}

Async<void> FurtherServices::read_captured_job(Task& task) {
    wire::Registers& r = task.regs;
    const uint16_t number = r.bx;
    const std::string_view waiting = captured_.at(number)->peek(r.cx);
    const size_t count = waiting.size();
    TaskMemory memory(machine_.region(), *task.link);
    const wire::FarAddress at{r.dx, r.ds};
    if (!co_await memory.write(at, Bytes(waiting.begin(), waiting.end()))) {
        machine_.door_fault(task, "the captured output buffer of " + std::to_string(count) + " bytes at " +
                            far_text(at) + " cannot be written");
        r.ax = 0;
    } else {
        r.ax = static_cast<uint16_t>(count);
        // The output may have gone with its door meanwhile.
        if (const auto output = captured_.find(number); output != captured_.end()) output->second->take(count);
    }
    machine_.answer(task);
}

int16_t FurtherServices::start_program(Task& task, const std::string& text, bool captured) {
    const uint16_t start_value = task.regs.cx;
    ProgramCommand command;
    if (const std::optional<std::string> why = parse_command_text(text, command)) {
        machine_.note(task.node, *why + "; the start is refused");
        return kStartFailed;
    }
    DoorStart start;
    start.program = find_program(machine_.settings().dir, command.program);
    start.args = command.args;
    start.dir = machine_.settings().dir;
    start.shared_fd = machine_.region().fd();
    start.environment = machine_.settings().door_environment;
    start.environment.emplace_back(kStartValueVariable, std::to_string(start_value));
    int output[2] = {-1, -1};
    if (captured) {
        if (pipe2(output, O_CLOEXEC) != 0) {
            machine_.note(task.node, std::string("no pipe for the captured output: ") + std::strerror(errno));
            start_results_[task.number] = kStartFailed;
            return kStartFailed;
        }
        fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
        start.stdout_fd = output[1];
    }
    uint16_t number = 0;
    const std::optional<std::string> error = machine_.start_task(task.node, start, number);
    if (captured) close(output[1]);
    if (error) {
        if (captured) close(output[0]);
        machine_.note(task.node, "\"" + command.program + "\" does not start: " + *error);
        start_results_[task.number] = kStartFailed;
        return kStartFailed;
    }
    machine_.task(number)->started_by = task.number;
    machine_.task(number)->given_go_ahead = !captured;
    // A number given out again must not carry the output of the task that had it before.
    captured_.erase(number);
    if (captured) captured_[number] = std::make_unique<CapturedOutput>(output[0]);
    start_results_[task.number] = static_cast<int16_t>(number);
    return static_cast<int16_t>(number);
}

void FurtherServices::end_with_door(const Task& ended) {
    for (Task* started : machine_.tasks_started_by(ended.number)) {
        Task& t = *started;
        if (!t.exited && t.pid > 0 && t.kill_signal_sent == 0) {
            std::fprintf(stderr, "marrick-sim: node %d: %s, started by the door, had not ended; it ends with its door\n",
                         t.node, t.program.c_str());
            kill(-t.pid, SIGKILL);
            kill(t.pid, SIGKILL);
            t.kill_signal_sent = SIGKILL;
        }
        captured_.erase(t.number);
    }
    start_results_.erase(ended.number);
    starts_coming_up_.erase(ended.number);
    // The caller goes back to the door that started this program.
    if (ended.started_by) {
        Task* door = machine_.task(*ended.started_by);
        if (door != nullptr && !door->exited) machine_.give_node_back(ended.node, door->number);
    }
}

}  // namespace sim
