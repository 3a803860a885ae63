/*
 * Plays the host, its kernel, DOS and the serial driver, so that the door runs inside the test
 * process. The door's interrupts arrive at Machine::raise, which offers them to the test's hook
 * first and then to the handler for the vector; arguments and answers travel in the registers.
 * Frames wait in queues by number, and those for the host are answered during the send itself, so
 * no second thread is needed. Waits that could never end become exceptions. Machine::reset has to
 * run before a test, because it builds the host region and installs the exit hook.
 */
#include "tests/door/support/fake_machine.h"

#include <chrono>
#include <cstring>

#include "wire/host_contract.h"
#include "door/platform/far.h"
#include "door/platform/raise.h"
#include "door/platform/program_exit.h"

namespace fake {

// One global object, because platform::raise receives only a vector and registers and has no other
// way to find the machine.
Machine machine;

namespace {

using contract::load_far;
using contract::load_u16;
using contract::store_far;
using contract::store_u16;
using wire::FarAddress;
using wire::Registers;

// Host region layout: the user table, the port table and the task table, each starting on a
// paragraph so that each has offset 0 in a segment of its own.
constexpr size_t kUserTableAt = 0;
constexpr size_t kPortTableAt = contract::kMaxNodes * contract::kUserRecordSize;  // 39680
constexpr size_t kTaskTableAt = kPortTableAt + contract::kMaxNodes * contract::kPortEntrySize;
constexpr size_t kTaskCount = 64;
constexpr size_t kRegionSize = kTaskTableAt + kTaskCount * contract::kTaskEntrySize;
// host_address divides by 16 and drops the remainder, so a table off a paragraph boundary would be
// addressed up to 15 bytes too low.
static_assert(kPortTableAt % 16 == 0 && kTaskTableAt % 16 == 0);

// Gives a far address with offset 0. The port table at 39680 lies 39680 / 16 = 2480 segments above
// the first host segment.
wire::FarAddress host_address(size_t linear) {
    return wire::FarAddress{0, static_cast<uint16_t>(wire::kHostSegmentFirst + linear / 16)};
}

// Throws instead of ending the process, so the door's stack unwinds to the test, which reads the
// code from the exception.
void exit_hook(int code) { throw DoorExit{code}; }

// FarAddress takes the offset first and the segment second, here and in es_bx.
wire::FarAddress ds_si(const wire::Registers& r) { return wire::FarAddress{r.si, r.ds}; }
wire::FarAddress es_bx(const wire::Registers& r) { return wire::FarAddress{r.bx, r.es}; }

// The text ends at the first zero or at the end of the frame, so it needs no terminator; a frame
// too short to have text gives an empty string.
std::string frame_text(const Frame& f) {
    std::string text;
    for (size_t i = contract::message::kText; i < f.size() && f[i] != 0; ++i) {
        text += static_cast<char>(f[i]);
    }
    return text;
}

}  // namespace

// A frame too short to hold a type counts as type 0.
uint16_t SentFrame::type() const { return bytes.size() >= 2 ? load_u16(bytes.data()) : 0; }

// Turns a far address from the door into a pointer to the door's own memory, so what is stored
// through it is seen by the door. An address that does not resolve for the whole length throws,
// which makes the test fail at the faulty call.
uint8_t* door_bytes(wire::FarAddress address, size_t length) {
    uint8_t* at = platform::door_memory(address, length);
    if (at == nullptr) {
        throw std::logic_error("the door named memory outside its windows: segment " +
                               std::to_string(address.segment) + " offset " +
                               std::to_string(address.offset) + " length " +
                               std::to_string(length));
    }
    return at;
}

// Asks for each byte separately, because the length is not known beforehand. Text without a
// terminating zero therefore throws once it leaves its window.
std::string door_text(wire::FarAddress address) {
    std::string text;
    for (;;) {
        const uint8_t c =
            *door_bytes(wire::FarAddress{static_cast<uint16_t>(address.offset + text.size()), address.segment}, 1);
        if (c == 0) return text;
        text += static_cast<char>(c);
    }
}

// Unlike door_text, accepts text that fills its window without a terminating zero.
std::string door_text_to_window_end(wire::FarAddress address) {
    const size_t room = platform::door_window_remaining(address);
    // With no room left, one byte is still asked for, so that door_bytes checks the address
    // instead of an empty text being returned unchecked.
    const uint8_t* at = door_bytes(address, room == 0 ? 1 : room);
    size_t n = 0;
    while (n < room && at[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(at), n);
}

wire::FarAddress Machine::user_table() const { return host_address(kUserTableAt); }
wire::FarAddress Machine::port_table() const { return host_address(kPortTableAt); }
wire::FarAddress Machine::task_table() const { return host_address(kTaskTableAt); }

// The node must be below kMaxNodes, as nothing here checks it. The pointer is valid only until the
// next reset, which replaces the region; the same holds for the two functions below.
uint8_t* Machine::user_record(uint16_t of_node) {
    return host_region.data() + kUserTableAt + of_node * contract::kUserRecordSize;
}
uint8_t* Machine::port_entry(uint16_t of_node) {
    return host_region.data() + kPortTableAt + of_node * contract::kPortEntrySize;
}
uint8_t* Machine::task_entry(uint16_t task) {
    return host_region.data() + kTaskTableAt + task * contract::kTaskEntrySize;
}

void Machine::reset() {
    *this = Machine{};
    // Comes before the tables are filled and before the region is handed to the platform, which is
    // given its address.
    host_region.assign(kRegionSize, 0);
    for (uint16_t n = 0; n < contract::kMaxNodes; ++n) store_u16(port_entry(n) + contract::kPortInUseWord, 1);
    platform::set_host_region(host_region.data(), host_region.size());
    platform::reset_door_windows();
    platform::set_exit_hook(exit_hook);
    // A fixed start time gives tests the same dates and times on every run.
    set_clock(2024, 3, 15, 12, 0, 0);
}

void Machine::push(uint16_t queue, Frame frame) { queues[queue].push_back(std::move(frame)); }

// The frame starts out as zeros, so fields not set here are 0.
Frame Machine::message(uint16_t type, const std::string& text, uint16_t of_node) {
    Frame f(contract::message::length_for_text(text.size()), 0);
    store_u16(f.data() + contract::message::kType, type);
    store_u16(f.data() + contract::message::kNode, of_node);
    std::memcpy(f.data() + contract::message::kText, text.data(), text.size());
    return f;
}

void Machine::type_line(const std::string& text) { push(input_queue, message(contract::kFrameText, text, node)); }

void Machine::terminate(uint16_t queue) { push(queue, message(contract::kFrameTerminate, "", node)); }

// Copies the machine's settings as they are now; a test that changes the node, the queues or the
// node count must do so before the frame is pushed.
Frame Machine::node_data() const {
    namespace nd = contract::node_data;
    Frame f(nd::kSize, 0);
    store_u16(f.data() + nd::kType, contract::kFrameNodeData);
    store_u16(f.data() + nd::kNode, node);
    store_u16(f.data() + nd::kInputQueue, input_queue);
    store_u16(f.data() + nd::kRequestQueue, request_queue);
    store_far(f.data() + nd::kUserTable, user_table());
    store_far(f.data() + nd::kPortTable, port_table());
    store_u16(f.data() + nd::kNodeCount, node_count);
    return f;
}

void Machine::push_go_ahead() { push(contract::kQueueGoAhead, node_data()); }

void Machine::set_clock(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
    const int64_t days = date.time_since_epoch().count();
    // Milliseconds since 1970. For the start time set by reset, 19797 days and 12 hours make
    // 1710504000 seconds, times 1000. The day count is 64 bits wide, so the product does not
    // overflow.
    clock_ms = ((days * 86400) + hour * 3600 + minute * 60 + second) * 1000;
}

std::vector<SentFrame> Machine::sent_of_type(uint16_t type) const {
    std::vector<SentFrame> out;
    for (const SentFrame& f : sent) {
        if (f.type() == type) out.push_back(f);
    }
    return out;
}

namespace {

// Called for both yield and pause. The hook runs last, so it sees the advanced clock and can push
// the frame the door is waiting for.
void pass_time(Machine& m) {
    m.clock_ms += m.ms_per_yield;
    // Turns an endless polling loop into an exception; exactly max_yields yields are still
    // allowed.
    if (++m.yields > m.max_yields) throw MachineStall("the door yields without end");
    if (m.on_yield) m.on_yield();
}

// Follows the far pointers in the door's request block, lets on_record do the operation and stores
// its result in the block. The callers check that on_record is set and signal completion only
// afterwards.
void answer_record(Machine& m, wire::FarAddress block_at, bool old_path) {
    namespace rr = contract::record_request;
    uint8_t* block = door_bytes(block_at, rr::kSize);
    RecordCall call;
    call.old_path = old_path;
    call.operation = load_u16(block + rr::kOperation);
    call.file = load_u16(block + rr::kFile);
    call.key_number = load_u16(block + rr::kKeyNumber);
    // The pointer is passed along with the value, so that on_record can write a new length back to
    // the door.
    call.length_word = door_bytes(load_far(block + rr::kLength), 2);
    call.length = load_u16(call.length_word);
    // Only the length the door passed in is checked against the window, so on_record must not
    // write more than that.
    call.data = door_bytes(load_far(block + rr::kData), call.length);
    const wire::FarAddress key = load_far(block + rr::kKey);
    call.key_name = door_text(wire::FarAddress{static_cast<uint16_t>(key.offset + rr::kKeyName), key.segment});
    store_u16(block + rr::kResult, m.on_record(call));
}

// What the fake host does with a frame on one of its queues.
void host_takes(Machine& m, const SentFrame& f) {
    const uint16_t type = f.type();
    if (f.queue == contract::kQueueHost) {
        if (type == contract::kFrameText) m.screen += frame_text(f.bytes);
        if (type == contract::kFrameLog) m.log_lines.push_back(frame_text(f.bytes));
        // With auto_complete_bulk off, the completion word stays untouched and the test can decide
        // when the transfer ends.
        if (type == contract::kFrameBulk && m.auto_complete_bulk && f.bytes.size() >= contract::bulk::kSize) {
            const std::string text = door_text_to_window_end(load_far(f.bytes.data() + contract::bulk::kText));
            m.bulk_texts.push_back(text);
            m.screen += text;
            // Set after the text has been copied, since the door may take it as leave to reuse the
            // memory.
            store_u16(door_bytes(load_far(f.bytes.data() + contract::bulk::kCompletion), 2), 1);
        }
        if (type == contract::kFrameRecordNew && m.on_record && f.bytes.size() >= contract::record_frame_new::kSize) {
            // The new path reports completion through a word in the door's memory; the old path
            // further down sends a frame to the input queue instead.
            answer_record(m, load_far(f.bytes.data() + contract::record_frame_new::kRequest), false);
            store_u16(door_bytes(load_far(f.bytes.data() + contract::record_frame_new::kCompletion), 2), 1);
        }
        return;
    }
    // The request queue.
    if (type == contract::kFrameVersionRequest && m.version_reply) {
        m.push(m.input_queue, Machine::message(contract::kFrameVersionReply, *m.version_reply, m.node));
    }
    if (type == contract::kFrameTextRequest && m.text_reply) {
        m.push(m.input_queue, Machine::message(contract::kFrameTextReply, *m.text_reply, m.node));
    }
    if (type == contract::kFrameRecordOld && m.on_record && f.bytes.size() >= contract::record_frame_old::kSize) {
        answer_record(m, load_far(f.bytes.data() + contract::record_frame_old::kRequest), true);
        Frame done(contract::record_frame_old::kSize, 0);
        store_u16(done.data(), contract::kFrameRecordDone);
        m.push(m.input_queue, done);
    }
}

void kernel(Machine& m, wire::Registers& r) {
    const uint8_t service = wire::high_byte(r.ax);
    // Counted before the service runs, so calls that are refused or end in an exception count too.
    ++m.kernel_calls[service];
    switch (service) {
        case contract::kYield:
            pass_time(m);
            r.ax = 0;
            return;
        case contract::kPause:
            // The length asked for is only recorded; the clock moves by ms_per_yield, as for a
            // yield.
            m.pauses.push_back(r.bx);
            pass_time(m);
            r.ax = 0;
            return;
        case contract::kQueueWaiting: {
            // Uses find, so that asking about an unknown queue does not create it.
            auto it = m.queues.find(r.dx);
            r.ax = static_cast<uint16_t>(it == m.queues.end() ? 0 : it->second.size());
            return;
        }
        case contract::kSend: {
            // Refuses as many sends as the test has set. A refused frame is neither recorded nor
            // delivered, so the door has to send it again.
            if (m.queue_full_answers > 0) {
                --m.queue_full_answers;
                ++m.full_answers_given;
                r.ax = contract::kSendQueueFull;
                return;
            }
            const uint8_t* bytes = door_bytes(ds_si(r), r.cx);
            SentFrame f{r.dx, Frame(bytes, bytes + r.cx)};
            // Recorded before the hook runs, so sent also holds the frames that the hook handles
            // itself.
            m.sent.push_back(f);
            // Returning true from on_send suppresses only the fake host's own handling; a frame
            // for another queue is delivered either way.
            const bool handled = m.on_send && m.on_send(f);
            if (f.queue == contract::kQueueHost || f.queue == m.request_queue) {
                if (!handled) host_takes(m, f);
            } else {
                m.push(f.queue, f.bytes);
            }
            r.ax = 0;
            return;
        }
        case contract::kReceive: {
            if (m.receive_call_again_answers > 0) {
                --m.receive_call_again_answers;
                r.ax = contract::kReceiveCallAgain;
                return;
            }
            std::deque<Frame>& q = m.queues[r.dx];
            // Gives the test a last chance to supply a frame. If the queue is still empty, the
            // wait could never end in a single thread, so it throws.
            if (q.empty() && m.on_receive_empty) m.on_receive_empty(r.dx);
            if (q.empty()) {
                throw MachineStall("the door waits on queue " + std::to_string(r.dx) +
                                   " for a frame that never comes");
            }
            Frame f = std::move(q.front());
            q.pop_front();
            // A frame longer than the door's buffer is cut and the rest is lost, since the frame
            // has left the queue: 40 bytes with CX = 32 give 32.
            const size_t n = f.size() < r.cx ? f.size() : r.cx;
            // For zero bytes the buffer address is not looked at, so it need not lie in a window.
            if (n > 0) std::memcpy(door_bytes(ds_si(r), n), f.data(), n);
            r.ax = static_cast<uint16_t>(n);
            return;
        }
        case contract::kLock:
            m.locked = true;
            ++m.lock_count;
            r.ax = 0;
            return;
        case contract::kUnlock:
            // The lock is a flag and does not nest: one unlock clears it after any number of
            // locks. The two counters show whether the calls balance.
            m.locked = false;
            ++m.unlock_count;
            r.ax = 0;
            return;
        case contract::kTaskNumber:
            r.ax = m.task_number;
            return;
        case contract::kTaskTable:
            // The answer goes to the four bytes at ES:BX in the door's memory, not into registers.
            store_far(door_bytes(es_bx(r), 4), m.task_table());
            r.ax = 0;
            return;
        default:  // a service the fake does not know answers 0 (on_interrupt may answer it)
            r.ax = 0;
            return;
    }
}

void dos(Machine& m, wire::Registers& r) {
    const uint8_t function = wire::high_byte(r.ax);
    if (function == contract::kPresenceFunction) {
        r.ax = m.host_present ? contract::kHostSignature : 0;
        r.bx = m.host_present ? 1 : 0;
        return;
    }
    // Other functions return with the registers unchanged.
    if (function != wire::kDosGetDate && function != wire::kDosGetTime) return;
    using namespace std::chrono;
    const int64_t seconds = m.clock_seconds();
    // Rounds down for times before 1970 as well: -1 second gives day -1 and 86399 seconds into it,
    // where plain division would give day 0 and a negative time.
    const int64_t day_count = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t in_day = seconds - day_count * 86400;
    const sys_days date{days{day_count}};
    if (function == wire::kDosGetDate) {
        const year_month_day ymd{date};
        r.cx = static_cast<uint16_t>(static_cast<int>(ymd.year()));
        r.dx = wire::make_word(static_cast<uint8_t>(static_cast<unsigned>(ymd.month())),
                                   static_cast<uint8_t>(static_cast<unsigned>(ymd.day())));
        // Sunday is 0, so 15 March 2024, a Friday, gives 5. AH keeps the function number.
        r.ax = wire::make_word(wire::kDosGetDate, static_cast<uint8_t>(weekday{date}.c_encoding()));
        return;
    }
    // 45296 seconds into the day give 12 hours and 754 % 60 = 34 minutes; the remaining 56 seconds
    // go into DX.
    r.cx = wire::make_word(static_cast<uint8_t>(in_day / 3600), static_cast<uint8_t>(in_day / 60 % 60));
    // The low byte holds hundredths of a second: 230 ms past the second give 23.
    r.dx = wire::make_word(static_cast<uint8_t>(in_day % 60), static_cast<uint8_t>(m.clock_ms % 1000 / 10));
}

// The output always reports empty, so the door never waits for it to drain; only the carrier bit
// depends on the test.
void serial(Machine& m, wire::Registers& r) {
    if (wire::high_byte(r.ax) != contract::kSerialStatus) return;
    r.ax = static_cast<uint16_t>(contract::kStatusOutputEmpty | (m.carrier ? contract::kStatusCarrierDetect : 0));
}

}  // namespace

// When on_interrupt returns true, the handlers are skipped, so such a call is not counted in
// kernel_calls. A vector without a handler leaves the registers as they are.
void Machine::raise(uint8_t vector, wire::Registers& regs) {
    if (on_interrupt && on_interrupt(vector, regs)) return;
    if (vector == wire::kVectorKernel) kernel(*this, regs);
    if (vector == wire::kVectorDos) dos(*this, regs);
    if (vector == wire::kVectorSerial) serial(*this, regs);
}

}  // namespace fake

namespace platform {

// The definition that the door's code reaches when linked into the tests; it leads each interrupt
// to the fake machine.
void raise(uint8_t vector, wire::Registers& regs) { fake::machine.raise(vector, regs); }

}  // namespace platform
