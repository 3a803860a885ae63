// The host's further services: the serial driver on the caller's line, the programs that doors
// start on their nodes, the notices, the completion frame and the word requests. The machine
// hands a task's interrupt or frame here when it is one of them; what these services keep (the
// ports, who started what, captured output, the word replies) is their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/base/async.h"
#include "sim/machine/door_process.h"
#include "sim/machine/fossil_ports.h"
#include "sim/machine/frames.h"
#include "sim/machine/host_settings.h"
#include "sim/machine/notices.h"
#include "sim/machine/program_tasks.h"
#include "sim/machine/shared_region.h"
#include "sim/machine/task.h"

namespace sim {

// What the further services ask of the machine they serve, and nothing more: they answer and
// fault tasks, run jobs and start programs as the machine does, without its own records.
class FurtherHost {
public:
    virtual ~FurtherHost() = default;

    virtual const HostSettings& settings() const = 0;
    virtual SharedRegion& region() = 0;
    virtual bool carrier(int node) const = 0;
    // The door's bytes on the caller's screen at `node`.
    virtual void show(int node, const std::string& text) = 0;
    virtual void hang_up(int node) = 0;
    virtual void publish_port_status(int node) = 0;
    virtual void reply_to_node(int node, Frame frame) = 0;
    virtual void log(int node, const std::string& line) = 0;
    virtual void note(int node, const std::string& text) = 0;
    virtual void door_fault(Task& task, const std::string& text) = 0;
    virtual void answer(Task& task) = 0;
    virtual void run_job(Task& task, Async<void> job) = 0;
    virtual bool holds_lock(const Task& task) const = 0;
    virtual Task* task(uint16_t number) = 0;
    virtual std::vector<Task*> tasks_started_by(uint16_t number) = 0;
    // A program has ended on `node`: its caller goes back to `door`, unless a door holds it.
    virtual void give_node_back(int node, uint16_t door) = 0;
    virtual std::optional<std::string> start_task(int node, const DoorStart& start, uint16_t& task_number) = 0;
};

class FurtherServices {
public:
    FurtherServices(FurtherHost& machine, const std::vector<uint16_t>& word_replies)
        : machine_(machine), word_replies_(word_replies) {}

    // int 14h on the port DX; 02h with nothing to read parks the task.
    void serial_service(Task& task);
    // Kernel services 15, 19, 21, 22 and 24: true when the service was one of them (the task is
    // then answered, or its job runs).
    bool program_service(Task& task);
    // Notices, long notices and the completion frame on the host's queues, and the word
    // requests; nothing for another type.
    std::optional<uint16_t> queue_frame(Task& task, const Frame& frame);
    std::optional<uint16_t> request_frame(Task& task, int node, const Frame& frame);
    Async<void> set_completion_word(Task& task, Frame frame);
    // The caller's task has ended: what it started ends with it, and its node goes back to the
    // door that started it.
    void end_with_door(const Task& task);
    // The caller's line sends bytes to the node's serial port (--port-input, @port).
    void send_to_port(int node, std::string_view bytes);
    SerialPort& port(int node) { return ports_[node]; }
    // Nothing when the port has never been used.
    const SerialPort* find_port(int node) const {
        const auto found = ports_.find(node);
        return found == ports_.end() ? nullptr : &found->second;
    }

private:
    class SerialLine;

    Async<void> serial_job(Task& task, SerialMemory reach);
    Async<void> start_program_job(Task& task, bool captured);
    Async<void> read_captured_job(Task& task);
    // Starts the program of `text` as a task on the caller's node: its number, or -1.
    int16_t start_program(Task& task, const std::string& text, bool captured);

    FurtherHost& machine_;
    std::map<int, SerialPort> ports_;
    WordReplies word_replies_;
    // Per task: what its last start gave (service 19 answers it).
    std::map<uint16_t, int16_t> start_results_;
    // Tasks whose start service 19 has not yet been asked about: it answers 0 ("not yet known")
    // once first, as a kernel does while the program comes up.
    std::set<uint16_t> starts_coming_up_;
    // Per captured task: its standard output, kept until the door has read it all.
    std::map<uint16_t, std::unique_ptr<CapturedOutput>> captured_;
};

}  // namespace sim
