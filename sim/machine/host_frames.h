// The host's side of the frames that doors send: text for callers, activity log lines, bulk
// texts, version and text requests, and record requests on both paths. What a frame departs
// from the contract in is a fault of its door; the host still does what it can with the frame,
// so that a lenient run goes on as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/base/async.h"
#include "sim/base/time_source.h"
#include "sim/machine/fault_plan.h"
#include "sim/machine/frames.h"
#include "sim/machine/further_services.h"
#include "sim/machine/host_settings.h"
#include "sim/machine/node.h"
#include "sim/machine/shared_region.h"
#include "sim/machine/task.h"
#include "sim/machine/user_store.h"

namespace sim {

// The most of a bulk text the host reads: far beyond any screen, and a bound for a text that
// has lost its zero.
constexpr size_t kMaxBulkText = 1 << 20;
// A node's screen that has this much output not yet taken by its caller holds the door's next
// text or bulk text ("queue full", so the door pauses and sends again), and the host reads no
// more of that caller's keys (whose echo would go there too): a caller that does not read costs
// its own door time, never another node's, and the host's memory stays bounded.
constexpr size_t kMaxScreenBacklog = 1 << 20;

// What the host's frames ask of the machine: its nodes, its queues, and its ways to tell.
class FrameHost {
public:
    virtual ~FrameHost() = default;

    virtual Node* node(int number) = 0;
    // A frame onto a kernel queue; false when the queue is full.
    virtual bool push(uint32_t queue, Frame frame) = 0;
    virtual void publish_port_status(int node) = 0;
    virtual void log(int node, const std::string& line) = 0;
    virtual void note(int node, const std::string& text) = 0;
    virtual void door_fault(Task& task, const std::string& text) = 0;
};

class HostFrames {
public:
    HostFrames(FrameHost& machine, const HostSettings& settings, FaultPlan& faults, const TimeSource& time,
               SharedRegion& region, UserFile& users, FurtherServices& further, int node_count)
        : machine_(machine),
          settings_(settings),
          faults_(faults),
          time_(time),
          region_(region),
          users_(users),
          further_(further),
          node_count_(node_count) {}

    // A frame a door sent to the host's queue, or to a node's request queue: the send's AX.
    uint16_t queue_frame(Task& task, Frame frame);
    Async<uint16_t> request_frame(Task& task, int node, Frame frame);
    // The work a queue frame left for the door's next yield.
    Async<void> deliver_bulk(Task& task, Frame frame);
    Async<void> carry_out_new_record_request(Task& task, Frame frame);

    // The door's bytes on the caller's screen at `node`, if anyone is there.
    void show(int node, const std::string& text);
    // A frame from the host on the node's input queue.
    void reply_to_node(int node, Frame frame);
    // Carrier only: no terminate follows, so what finds the loss is the door's own carrier check.
    void drop_carrier(int node);

private:
    // --port-free-at N frees the port just after output N-1, so that the door's carrier check
    // before output N finds the node no longer in use.
    void count_output(Task& task);
    // The node's caller has kMaxScreenBacklog not yet taken: the door's next text waits.
    bool screen_full(int node);
    bool check_text_frame(Task& task, const Frame& frame);
    void check_bulk_frame(Task& task, const Frame& frame);

    FrameHost& machine_;
    const HostSettings& settings_;
    FaultPlan& faults_;
    const TimeSource& time_;
    SharedRegion& region_;
    UserFile& users_;
    FurtherServices& further_;
    int node_count_;
};

}  // namespace sim
