// A door that speaks only the link: each argument is one step, carried out in order, so that a
// test can make the door do exactly what it needs of the machine and see the answers on the
// caller's screen (the transcript).
//
//   attach                   presence, task number and table, go-ahead from queue 1 (20 s by
//                            the machine clock, then "no go-ahead" on stdout and exit 0)
//   version                  version request; prints "version=TEXT" and every frame dropped meanwhile
//   print:TEXT               a text frame (\r, \n and \e in TEXT stand for CR, LF and ESC)
//   bulk:TEXT                the same as a bulk frame
//   bigbulk:N                a bulk text of N characters (a..z repeated)
//   log:TEXT                 an activity log line
//   rawframe:TYPE:DELTA:TEXT a frame of TYPE to queue 0 whose length is TEXT's + 5 + DELTA
//   request:TYPE             a frame of only its TYPE to the request queue
//   bulkbad:task|end         a bulk frame naming task 99, or whose node list has no 255
//   sendfrom:SEG:OFF:LEN     a send of LEN bytes from the far address SEG:OFF
//   receiveto:SEG:OFF:LEN    a receive from the input queue of at most LEN bytes into the far
//                            address SEG:OFF; prints "received=AX"
//   read                     receives a line: prints "got=TEXT"; on terminate logs the carrier and exits 0
//   carrier                  prints "carrier=0|1"
//   clock                    prints "date=YYYY-MM-DD wd=N time=HH:MM:SS.hh"
//   pause:TICKS              kernel pause
//   sendfull                 sends "sent", pausing while the queue is full; prints "full=N"
//   record:OP:FILE:NAME:LEN  new-host record request; prints "result=R name=NAME-IN-DATA"
//   oldrecord:OP:FILE:NAME:LEN  the same on the old-host path
//   badrecord                new-host request whose data buffer is refused; prints result and completion
//   badblock                 new-host request whose RecordRequest address is refused; prints completion
//   showrecord               prints the live record's name, credits and screen_lines
//   credits:N                adds N to the live record's credits
//   datacredits:N            adds N to the credits in the record requests' data buffer
//   tasktable                prints "task=N ended=W" from the task table entry of this task
//   vanish:N                 sends a send's interrupt straight on the link and exits with N at
//                            once, before the machine can read the frame
//   signalhost:SIGNAL        sends SIGNAL to marrick-sim (its door starter's parent)
//   onnode:N:STEP            STEP, on node N only (the doors of --session runs share their steps)
//   lock / unlock            takes / gives back the kernel lock
//   readexit                 receives a line and exits with its number
//   bulksend:TEXT            sends a bulk frame and does not wait for it to be carried out
//   recordsend:NAME          sends a new-host read request for NAME and does not wait
//   holdsend:SECONDS         raises a send past raise() and for SECONDS answers none of the
//                            host's reads of its memory, then exits 0
//   yieldkill                raises a yield past raise() and is killed (SIGKILL) at once
//   logwait:TEXT             waits (real time, up to 20 s) until activity.log in the door's
//                            directory holds TEXT, so that one node acts after another's end;
//                            exits 98 when it never does
//   sendpast:N               hands out a window of N bytes and sends a frame of N + 1 from it
//   bulkkilled:N             sends bulk texts of 8000 characters without end; a child of its
//                            own kills it (SIGKILL) as it raises its Nth
//   start:DX:COMMAND         kernel service 15 (start value 7), without taking the lock; prints "start=AX"
//   startcaptured:DX:COMMAND the same with service 22
//   started                  asks service 19, yielding, until it answers non-zero; prints "started=A,B,..."
//   startedend               yields until the task table shows the task that "started" last
//                            named as ended; prints "startedend"
//   completionbad            a completion frame naming task 99; waits for its completion word
//   exit:N / kill:SIGNAL / sleep:SECONDS
//   fork ... parent          forks without exec: the child carries out the steps up to "parent"
//                            and exits 0, while the door waits for it; then the door goes on
//                            after "parent" (both use the link, one after the other)
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wire/host_contract.h"
#include "door/platform/far.h"
#include "wire/link_protocol.h"
#include "door/platform/raise.h"

namespace {

// A process's parent, from /proc; -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* in = std::fopen(path, "r");
    if (in == nullptr) return -1;
    char text[512] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
    text[got] = 0;
    // The name in parentheses may hold spaces: the fields go on after its last ')'.
    const char* end = std::strrchr(text, ')');
    int parent = -1;
    char state = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

// marrick-sim: the door's parent is its door starter, whose parent is the host.
pid_t host_pid() { return parent_of(getppid()); }

}  // namespace

namespace {

using wire::FarAddress;
using wire::Registers;

struct DoorState {
    uint16_t node = 0;
    uint16_t input_queue = 0;
    uint16_t request_queue = 0;
    uint16_t task = 0;
    wire::FarAddress user_table{};
    wire::FarAddress port_table{};
    uint8_t cell[4] = {};
    uint8_t node_data[contract::node_data::kSize] = {};
    uint8_t frame[contract::message::kFrameBufferSize] = {};
    uint8_t bulk_frame[contract::bulk::kSize] = {};
    char bulk_text[8192] = {};
    uint16_t completion = 0;
    uint8_t request[contract::record_request::kSize] = {};
    uint8_t request_frame[contract::record_frame_new::kSize] = {};
    uint8_t old_frame[contract::record_frame_old::kSize] = {};
    uint8_t data[contract::user_record::kSize] = {};
    uint16_t length = 0;
    uint8_t key[contract::record_request::kKeySize] = {};
    char command[160] = {};
    uint16_t started_task = 0;  // the task that "started" last named
    uint8_t completion_frame[contract::completion_frame::kSize] = {};
};

DoorState door;

uint16_t kernel(uint8_t service, wire::Registers regs = {}) {
    regs.ax = wire::make_word(service, 0);
    platform::raise(wire::kVectorKernel, regs);
    return regs.ax;
}

uint16_t send(uint16_t queue, const void* frame, size_t length) {
    const wire::FarAddress at = platform::far_of(frame, length);
    wire::Registers r;
    r.dx = queue;
    r.ds = at.segment;
    r.si = at.offset;
    r.cx = static_cast<uint16_t>(length);
    return kernel(contract::kSend, r);
}

void send_retrying(uint16_t queue, const void* frame, size_t length) {
    while (send(queue, frame, length) == contract::kSendQueueFull) {
        wire::Registers r;
        r.bx = contract::kPauseBetweenSends;
        kernel(contract::kPause, r);
    }
}

uint16_t receive(uint16_t queue, void* buffer, size_t size) {
    const wire::FarAddress at = platform::far_of(buffer, size);
    wire::Registers r;
    r.dx = queue;
    r.ds = at.segment;
    r.si = at.offset;
    r.cx = static_cast<uint16_t>(size);
    return kernel(contract::kReceive, r);
}

bool waiting(uint16_t queue) {
    wire::Registers r;
    r.dx = queue;
    return kernel(contract::kQueueWaiting, r) != 0;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 'e' ? '\x1b' : e;
        } else {
            out += text[i];
        }
    }
    return out;
}

void send_text(uint16_t type, const std::string& text) {
    const size_t n = std::min(text.size(), contract::message::kFrameBufferSize - 5);
    contract::store_u16(door.frame + contract::message::kType, type);
    contract::store_u16(door.frame + contract::message::kNode, door.node);
    std::memcpy(door.frame + contract::message::kText, text.data(), n);
    door.frame[contract::message::kText + n] = 0;
    send_retrying(contract::kQueueHost, door.frame, contract::message::length_for_text(n));
}

void print(const std::string& text) { send_text(contract::kFrameText, text); }

std::string frame_text(const uint8_t* frame) {
    return std::string(reinterpret_cast<const char*>(frame + contract::message::kText));
}

bool carrier() {
    wire::Registers r;
    r.ax = wire::make_word(contract::kSerialStatus, 0);
    r.dx = door.node;
    platform::raise(wire::kVectorSerial, r);
    return (r.ax & contract::kStatusCarrierDetect) != 0;
}

int64_t clock_seconds() {
    wire::Registers t;
    t.ax = wire::make_word(wire::kDosGetTime, 0);
    platform::raise(wire::kVectorDos, t);
    wire::Registers d;
    d.ax = wire::make_word(wire::kDosGetDate, 0);
    platform::raise(wire::kVectorDos, d);
    return wire::low_byte(d.dx) * 86400LL + wire::high_byte(t.cx) * 3600 + wire::low_byte(t.cx) * 60 +
           wire::high_byte(t.dx);
}

void attach() {
    wire::Registers r;
    r.ax = wire::make_word(contract::kPresenceFunction, 0);
    platform::raise(wire::kVectorDos, r);
    if (r.ax != contract::kHostSignature || r.bx == 0) {
        std::puts("no host");
        std::exit(0);
    }
    const wire::FarAddress cell = platform::far_of(door.cell, sizeof door.cell);
    wire::Registers c;
    c.es = cell.segment;
    c.bx = cell.offset;
    door.task = kernel(contract::kTaskNumber, c);
    kernel(contract::kTaskTable, c);
    const int64_t deadline = clock_seconds() + 20;
    for (;;) {
        if (clock_seconds() > deadline) {
            std::puts("no go-ahead");
            std::exit(0);
        }
        if (waiting(contract::kQueueGoAhead)) {
            receive(contract::kQueueGoAhead, door.node_data, sizeof door.node_data);
            const uint16_t type = contract::load_u16(door.node_data);
            if (type == contract::kFrameTerminate) std::exit(0);
            if (type == contract::kFrameNodeData) break;
        }
        kernel(contract::kYield);
    }
    namespace nd = contract::node_data;
    door.node = contract::load_u16(door.node_data + nd::kNode);
    door.input_queue = contract::load_u16(door.node_data + nd::kInputQueue);
    door.request_queue = contract::load_u16(door.node_data + nd::kRequestQueue);
    door.user_table = contract::load_far(door.node_data + nd::kUserTable);
    door.port_table = contract::load_far(door.node_data + nd::kPortTable);
}

uint8_t* live_record() {
    return platform::host_memory(contract::far_plus(door.user_table, door.node * contract::kUserRecordSize),
                                 contract::kUserRecordSize);
}

void version() {
    contract::store_u16(door.frame, contract::kFrameVersionRequest);
    send_retrying(door.request_queue, door.frame, contract::message::kRequestLength);
    for (;;) {
        receive(door.input_queue, door.frame, contract::message::kReplyReceiveSize);
        const uint16_t type = contract::load_u16(door.frame);
        const std::string text = frame_text(door.frame);
        if (type == contract::kFrameVersionReply) {
            print("version=" + text + "\r");
            return;
        }
        print("dropped type " + std::to_string(type) + ": " + text + "\r");
    }
}

void read_line() {
    receive(door.input_queue, door.frame, contract::message::kInputReceiveSize);
    const uint16_t type = contract::load_u16(door.frame);
    if (type == contract::kFrameTerminate) {
        send_text(contract::kFrameLog, std::string("terminated carrier=") + (carrier() ? "1" : "0"));
        std::exit(0);
    }
    print("got=" + frame_text(door.frame) + "\r");
}

void show_clock() {
    wire::Registers d;
    d.ax = wire::make_word(wire::kDosGetDate, 0);
    platform::raise(wire::kVectorDos, d);
    wire::Registers t;
    t.ax = wire::make_word(wire::kDosGetTime, 0);
    platform::raise(wire::kVectorDos, t);
    char text[80];
    std::snprintf(text, sizeof text, "date=%04u-%02u-%02u wd=%u time=%02u:%02u:%02u.%02u\r", d.cx,
                  wire::high_byte(d.dx), wire::low_byte(d.dx), wire::low_byte(d.ax),
                  wire::high_byte(t.cx), wire::low_byte(t.cx), wire::high_byte(t.dx),
                  wire::low_byte(t.dx));
    print(text);
}

// A bulk frame naming `task_word`; without `end_mark` its node list fills the frame, no 255.
void bulk(const std::string& text, uint16_t task_word, bool end_mark, bool wait = true) {
    std::snprintf(door.bulk_text, sizeof door.bulk_text, "%s", text.c_str());
    namespace b = contract::bulk;
    std::memset(door.bulk_frame, 0, sizeof door.bulk_frame);
    contract::store_u16(door.bulk_frame + b::kType, contract::kFrameBulk);
    // The window ends at the text's zero: a long text is read up to the window's end.
    contract::store_far(door.bulk_frame + b::kText, platform::far_of(door.bulk_text, std::strlen(door.bulk_text) + 1));
    contract::store_far(door.bulk_frame + b::kCompletion, platform::far_of(&door.completion, sizeof door.completion));
    contract::store_u16(door.bulk_frame + b::kNodes, door.node);
    contract::store_u16(door.bulk_frame + b::kNodes + 2, b::kEndOfNodes);
    for (size_t at = b::kNodes; !end_mark && at < b::kTaskNumber; at += 2) contract::store_u16(door.bulk_frame + at, door.node);
    contract::store_u16(door.bulk_frame + b::kTaskNumber, task_word);
    door.completion = 0;
    send_retrying(contract::kQueueHost, door.bulk_frame, sizeof door.bulk_frame);
    while (wait && door.completion == 0) kernel(contract::kYield);
}

// Fills the RecordRequest; `data` and `request` may be replaced by refused addresses.
void fill_request(uint16_t op, uint16_t file, const std::string& name, uint16_t length, wire::FarAddress data) {
    namespace rr = contract::record_request;
    std::memset(door.request, 0, sizeof door.request);
    std::memset(door.key, 0, sizeof door.key);
    if (op == contract::record_request::kOperationRead) std::memset(door.data, 0, sizeof door.data);
    std::snprintf(reinterpret_cast<char*>(door.key + rr::kKeyName), sizeof door.key - rr::kKeyName, "%s", name.c_str());
    door.length = length;
    contract::store_u16(door.request + rr::kOperation, op);
    contract::store_u16(door.request + rr::kFile, file);
    contract::store_far(door.request + rr::kData, data);
    contract::store_far(door.request + rr::kLength, platform::far_of(&door.length, sizeof door.length));
    contract::store_far(door.request + rr::kKey, platform::far_of(door.key, sizeof door.key));
    contract::store_u16(door.request + rr::kResult, 0xBEEF);
}

void new_host_request(wire::FarAddress request, bool wait = true) {
    namespace rn = contract::record_frame_new;
    contract::store_u16(door.request_frame + rn::kType, contract::kFrameRecordNew);
    contract::store_far(door.request_frame + rn::kRequest, request);
    contract::store_u16(door.request_frame + rn::kTaskNumber, door.task);
    contract::store_far(door.request_frame + rn::kCompletion, platform::far_of(&door.completion, sizeof door.completion));
    door.completion = 0;
    send_retrying(contract::kQueueHost, door.request_frame, sizeof door.request_frame);
    while (wait && door.completion == 0) kernel(contract::kYield);
}

// An interrupt sent straight on the link, past raise(): the door then serves none of the host's
// reads and writes of its memory.
void raw_interrupt(uint8_t service, wire::FarAddress frame, uint16_t length) {
    wire::Header header;
    header.op = static_cast<uint16_t>(wire::Op::Interrupt);
    header.vector = wire::kVectorKernel;
    header.regs.ax = wire::make_word(service, 0);
    header.regs.dx = contract::kQueueHost;
    header.regs.ds = frame.segment;
    header.regs.si = frame.offset;
    header.regs.cx = length;
    const char* fd = std::getenv(wire::kLinkFdVariable);
    if (fd != nullptr) (void)::send(std::atoi(fd), &header, sizeof header, MSG_NOSIGNAL);
}

void old_host_request() {
    namespace ro = contract::record_frame_old;
    contract::store_u16(door.old_frame + ro::kType, contract::kFrameRecordOld);
    contract::store_far(door.old_frame + ro::kRequest, platform::far_of(door.request, sizeof door.request));
    send_retrying(door.request_queue, door.old_frame, sizeof door.old_frame);
    for (;;) {
        receive(door.input_queue, door.old_frame, sizeof door.old_frame);
        if (contract::load_u16(door.old_frame) == contract::kFrameRecordDone) return;
    }
}

void print_result() {
    const uint16_t result = contract::load_u16(door.request + contract::record_request::kResult);
    char name[contract::user_record::kUserNameSize] = {};
    std::memcpy(name, door.data, sizeof name - 1);
    print("result=" + std::to_string(result) + " name=" + name + "\r");
}

// "a:b:c" -> the parts after the step name.
std::string part(const std::string& step, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = step.find(':', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const size_t end = step.find(':', start);
    return step.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

uint16_t number(const std::string& text) { return static_cast<uint16_t>(std::strtol(text.c_str(), nullptr, 0)); }

void run_step(const std::string& step) {
    const std::string name = part(step, 0);
    const std::string rest = step.find(':') == std::string::npos ? std::string() : step.substr(step.find(':') + 1);
    if (name == "attach") {
        attach();
    } else if (name == "version") {
        version();
    } else if (name == "print") {
        print(unescape(rest));
    } else if (name == "bulk") {
        bulk(unescape(rest), door.task, true);
    } else if (name == "bigbulk") {
        std::string text;
        for (int i = 0; i < std::atoi(rest.c_str()); ++i) text += static_cast<char>('a' + i % 26);
        bulk(text, door.task, true);
    } else if (name == "rawframe") {
        // A frame of any type to queue 0, its length off the text's + 5 by DELTA.
        const std::string text = part(step, 3);
        contract::store_u16(door.frame + contract::message::kType, number(part(step, 1)));
        contract::store_u16(door.frame + contract::message::kNode, door.node);
        std::memcpy(door.frame + contract::message::kText, text.data(), text.size());
        door.frame[contract::message::kText + text.size()] = 0;
        const long length = static_cast<long>(contract::message::length_for_text(text.size())) +
                            std::strtol(part(step, 2).c_str(), nullptr, 10);
        send_retrying(contract::kQueueHost, door.frame, static_cast<size_t>(length));
    } else if (name == "request") {
        contract::store_u16(door.frame, number(rest));
        send_retrying(door.request_queue, door.frame, contract::message::kRequestLength);
    } else if (name == "bulkbad") {
        // A bulk frame that names another task, or whose node list has no end mark.
        bulk("bad bulk\r", rest == "task" ? 99 : door.task, rest != "end");
    } else if (name == "sendfrom") {
        wire::Registers r;
        r.dx = contract::kQueueHost;
        r.ds = number(part(step, 1));
        r.si = number(part(step, 2));
        r.cx = number(part(step, 3));
        kernel(contract::kSend, r);
    } else if (name == "receiveto") {
        wire::Registers r;
        r.dx = door.input_queue;
        r.ds = number(part(step, 1));
        r.si = number(part(step, 2));
        r.cx = number(part(step, 3));
        print("received=" + std::to_string(kernel(contract::kReceive, r)) + "\r");
    } else if (name == "log") {
        send_text(contract::kFrameLog, unescape(rest));
    } else if (name == "read") {
        read_line();
    } else if (name == "carrier") {
        print(std::string("carrier=") + (carrier() ? "1" : "0") + "\r");
    } else if (name == "clock") {
        show_clock();
    } else if (name == "pause") {
        wire::Registers r;
        r.bx = number(rest);
        kernel(contract::kPause, r);
    } else if (name == "sendfull") {
        int full = 0;
        contract::store_u16(door.frame, contract::kFrameText);
        contract::store_u16(door.frame + 2, door.node);
        std::memcpy(door.frame + 4, "sent\r", 6);
        while (send(contract::kQueueHost, door.frame, 10) == contract::kSendQueueFull) {
            ++full;
            wire::Registers r;
            r.bx = contract::kPauseBetweenSends;
            kernel(contract::kPause, r);
        }
        print("full=" + std::to_string(full) + "\r");
    } else if (name == "record" || name == "oldrecord") {
        fill_request(number(part(step, 1)), number(part(step, 2)), part(step, 3), number(part(step, 4)),
                     platform::far_of(door.data, sizeof door.data));
        if (name == "record") new_host_request(platform::far_of(door.request, sizeof door.request));
        else old_host_request();
        print_result();
    } else if (name == "badrecord") {
        // A host segment far beyond the shared region.
        fill_request(contract::record_request::kOperationRead, 0, "Sysop", 620, wire::FarAddress{0, wire::kHostSegmentLast});
        new_host_request(platform::far_of(door.request, sizeof door.request));
        print("result=" + std::to_string(contract::load_u16(door.request + contract::record_request::kResult)) +
              " completion=" + std::to_string(door.completion) + "\r");
    } else if (name == "badblock") {
        // A door window that was never handed out.
        new_host_request(wire::FarAddress{0, static_cast<uint16_t>(wire::kDoorSegmentFirst + platform::kDoorWindowCount - 1)});
        print("completion=" + std::to_string(door.completion) + "\r");
    } else if (name == "showrecord") {
        const uint8_t* record = live_record();
        print("name=" + std::string(reinterpret_cast<const char*>(record)) +
              " credits=" + std::to_string(contract::load_s32(record + contract::user_record::kCredits)) +
              " screen_lines=" + std::to_string(contract::load_s16(record + contract::user_record::kScreenLines)) + "\r");
    } else if (name == "credits") {
        uint8_t* record = live_record();
        const int32_t credits = contract::load_s32(record + contract::user_record::kCredits) + std::atoi(rest.c_str());
        contract::store_u32(record + contract::user_record::kCredits, static_cast<uint32_t>(credits));
    } else if (name == "datacredits") {
        const int32_t credits = contract::load_s32(door.data + contract::user_record::kCredits) + std::atoi(rest.c_str());
        contract::store_u32(door.data + contract::user_record::kCredits, static_cast<uint32_t>(credits));
    } else if (name == "tasktable") {
        const wire::FarAddress table = contract::load_far(door.cell);
        const uint8_t* entry = platform::host_memory(contract::far_plus(table, door.task * contract::kTaskEntrySize),
                                                     contract::kTaskEntrySize);
        print("task=" + std::to_string(door.task) + " ended=" +
              std::to_string(contract::load_u16(entry + contract::kTaskEndedWord)) + "\r");
    } else if (name == "vanish") {
        wire::Header header;
        header.op = static_cast<uint16_t>(wire::Op::Interrupt);
        header.vector = wire::kVectorKernel;
        // A whole text frame: a host that reads it in place before the door is gone shows it.
        static const char text[] = "vanished\r";
        contract::store_u16(door.frame + contract::message::kType, contract::kFrameText);
        contract::store_u16(door.frame + contract::message::kNode, door.node);
        std::memcpy(door.frame + contract::message::kText, text, sizeof text);
        const wire::FarAddress at = platform::far_of(door.frame, sizeof door.frame);
        header.regs.ax = wire::make_word(contract::kSend, 0);
        header.regs.dx = contract::kQueueHost;
        header.regs.ds = at.segment;
        header.regs.si = at.offset;
        header.regs.cx = static_cast<uint16_t>(contract::message::length_for_text(sizeof text - 1));
        const char* fd = std::getenv(wire::kLinkFdVariable);
        if (fd != nullptr) (void)::send(std::atoi(fd), &header, sizeof header, MSG_NOSIGNAL);
        _exit(std::atoi(rest.c_str()));
    } else if (name == "onnode") {
        if (number(part(step, 1)) == door.node) run_step(rest.substr(rest.find(':') + 1));
    } else if (name == "lock") {
        kernel(contract::kLock);
    } else if (name == "unlock") {
        kernel(contract::kUnlock);
    } else if (name == "readexit") {
        receive(door.input_queue, door.frame, contract::message::kInputReceiveSize);
        if (contract::load_u16(door.frame) == contract::kFrameTerminate) std::exit(0);
        std::exit(std::atoi(frame_text(door.frame).c_str()));
    } else if (name == "bulksend") {
        bulk(unescape(rest), door.task, true, false);
    } else if (name == "recordsend") {
        fill_request(contract::record_request::kOperationRead, 0, rest, 620, platform::far_of(door.data, sizeof door.data));
        new_host_request(platform::far_of(door.request, sizeof door.request), false);
    } else if (name == "holdsend") {
        raw_interrupt(contract::kSend, platform::far_of(door.frame, sizeof door.frame), 6);
        sleep(static_cast<unsigned>(std::atoi(rest.c_str())));
        _exit(0);
    } else if (name == "yieldkill") {
        raw_interrupt(contract::kYield, wire::FarAddress{}, 0);
        ::kill(getpid(), SIGKILL);
        pause();
    } else if (name == "sendpast") {
        const size_t n = static_cast<size_t>(number(rest));
        const wire::FarAddress at = platform::far_of(door.bulk_text, n);
        wire::Registers r;
        r.dx = contract::kQueueHost;
        r.ds = at.segment;
        r.si = at.offset;
        r.cx = static_cast<uint16_t>(n + 1);
        kernel(contract::kSend, r);
    } else if (name == "bulkkilled") {
        // The killer waits for the door's word that it is raising its Nth send, so that the kill
        // lands while the host is reading a bulk text, whatever the machine's speed.
        int told[2];
        if (pipe(told) != 0) std::exit(97);
        const pid_t door_pid = getpid();
        if (fork() == 0) {
            const char* fd = std::getenv(wire::kLinkFdVariable);
            if (fd != nullptr) close(std::atoi(fd));  // the link is the door's, not the killer's
            close(told[1]);
            char word = 0;
            if (read(told[0], &word, 1) == 1) ::kill(door_pid, SIGKILL);
            _exit(0);
        }
        close(told[0]);
        const int kill_at = std::atoi(rest.c_str());
        for (int sends = 1;; ++sends) {
            if (sends == kill_at && write(told[1], "k", 1) != 1) std::exit(97);
            run_step("bigbulk:8000");
        }
    } else if (name == "signalhost") {
        ::kill(host_pid(), std::atoi(rest.c_str()));
    } else if (name == "start" || name == "startcaptured") {
        std::snprintf(door.command, sizeof door.command, "%s", step.substr(step.find(':', name.size() + 1) + 1).c_str());
        const wire::FarAddress at = platform::far_of(door.command, std::strlen(door.command) + 1);
        wire::Registers r;
        r.es = at.segment;
        r.bx = at.offset;
        r.cx = 7;
        r.dx = number(part(step, 1));
        const uint16_t ax = kernel(name == "start" ? contract::kStartProgram : contract::kStartCaptured, r);
        print("start=" + std::to_string(ax) + "\r");
    } else if (name == "started") {
        std::string answers;
        for (;;) {
            const auto ax = static_cast<int16_t>(kernel(contract::kStartedTask));
            answers += (answers.empty() ? "" : ",") + std::to_string(ax);
            if (ax != 0) {
                door.started_task = static_cast<uint16_t>(ax);
                break;
            }
            kernel(contract::kYield);
        }
        print("started=" + answers + "\r");
    } else if (name == "startedend") {
        const wire::FarAddress table = contract::load_far(door.cell);
        const uint8_t* entry = platform::host_memory(
            contract::far_plus(table, door.started_task * contract::kTaskEntrySize), contract::kTaskEntrySize);
        while (contract::load_u16(entry + contract::kTaskEndedWord) != 0xFFFF) kernel(contract::kYield);
        print("startedend\r");
    } else if (name == "completionbad") {
        namespace cf = contract::completion_frame;
        contract::store_u16(door.completion_frame + cf::kType, contract::kFrameCompletion);
        contract::store_u16(door.completion_frame + cf::kTaskNumber, 99);
        contract::store_far(door.completion_frame + cf::kCompletion, platform::far_of(&door.completion, sizeof door.completion));
        door.completion = 0;
        send_retrying(contract::kQueueHost, door.completion_frame, sizeof door.completion_frame);
        while (door.completion == 0) kernel(contract::kYield);
    } else if (name == "exit") {
        std::exit(std::atoi(rest.c_str()));
    } else if (name == "kill") {
        ::kill(getpid(), std::atoi(rest.c_str()));
        pause();
    } else if (name == "logwait") {
        for (int tries = 0;; ++tries) {
            std::string log;
            if (FILE* f = std::fopen("activity.log", "rb")) {
                char chunk[4096];
                for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) log.append(chunk, n);
                std::fclose(f);
            }
            if (log.find(rest) != std::string::npos) break;
            if (tries == 2000) {
                std::fprintf(stderr, "link_door: no \"%s\" in the activity log\n", rest.c_str());
                std::exit(98);
            }
            usleep(10000);
        }
    } else if (name == "sleep") {
        sleep(static_cast<unsigned>(std::atoi(rest.c_str())));
    } else {
        std::fprintf(stderr, "link_door: unknown step %s\n", step.c_str());
        std::exit(99);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "fork") != 0) {
            run_step(argv[i]);
            continue;
        }
        int end = i + 1;
        while (end < argc && std::strcmp(argv[end], "parent") != 0) ++end;
        const pid_t child = fork();
        if (child < 0) std::exit(97);
        if (child == 0) {
            for (int j = i + 1; j < end; ++j) run_step(argv[j]);
            std::exit(0);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(96);
        i = end;
    }
    return 0;
}
