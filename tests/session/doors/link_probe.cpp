// A door for session tests of the host link's further operations: it attaches, then carries out
// its arguments in order, one step each, and shows what each gave on the caller's screen.
//   notices                every notice (word 4660) and long notice; "notices sent"
//   completion             a completion request; "completion done" once the host has answered
//   word12 / word9         a word request: "word=N"
//   waitword / quittable   "waited=N" / "quittable=N"
//   readline               reads one line: "line=TEXT"
//   awaitcarrierloss       yields until the caller's carrier is gone
//   writequeue:Q:TEXT      door_write_queue to queue Q (0: the caller's screen); logs "write_queue=N"
//   activity:NAME          writes NAME into the node's port_activity
//   start:COMMAND          "start=R queue1=W" (W: frames waiting on queue 1 afterwards)
//   run:COMMAND            "run=R activity=NAME" (port_activity after the run)
//   captured:COMMAND       "captured=R"
//   init, status, receive, purgein, transmit:C, writeblock:TEXT, readblock:N, info, dtrlow, own,
//   waitempty              the serial driver's calls on the door's port, each showing its AX
//   print:TEXT             door_print of TEXT and a CR
//   writelong:N            door_write of N characters (a..z repeated)
//   readblocks:N           N block reads of the door's port, each into a 64-byte buffer of its own
//   readbig:N              one block read of N bytes (at most 2048) into a buffer of its own
//   findbig:NAME           find_user_record of NAME into readbig's buffer: "find=R name=NAME"
//   exit:N
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/link/further_requests.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/record_request.h"
#include "door/link/serial.h"
#include "door/link/terminal.h"
#include "door/platform/far.h"

namespace {

namespace ss = host::serial_service;

struct ProbeState {
    char line[81] = {};
    uint8_t block[256] = {};
    uint8_t cell[4] = {};
    char shown[1024] = {};
    char long_text[4096] = {};
    uint8_t blocks[40][64] = {};
    uint8_t big[2048] = {};
};

ProbeState probe;

uint8_t* port_activity() {
    return platform::host_memory(host::link.port_entry, contract::kPortEntrySize) + contract::kPortActivity;
}

void show_ax(const char* name, uint16_t ax) { host::door_print("%s=%04X\r", name, ax); }

bool step(const std::string& a) {
    const uint16_t port = host::link.node;
    const auto value = [&a](const char* prefix) -> const char* {
        const size_t n = std::strlen(prefix);
        return a.compare(0, n, prefix) == 0 ? a.c_str() + n : nullptr;
    };
    if (a == "notices") {
        using host::NoticeRow;
        for (int row = 0; row <= static_cast<int>(NoticeRow::kNodeNotice24); ++row) {
            host::door_notice(static_cast<NoticeRow>(row), 4660);
        }
        host::door_long_notice(host::LongNoticeRow::kPair29, 4660, 22136);
        host::door_long_notice(host::LongNoticeRow::kNodeValue31, 31);
        host::door_long_notice(host::LongNoticeRow::kNodeValue32, 32);
        host::door_long_notice(host::LongNoticeRow::kNodeFlag, 1);
        host::door_long_notice(host::LongNoticeRow::kNodeFlag, 0);
        host::door_print("notices sent\r");
    } else if (a == "completion") {
        host::door_completion_request(1, 2, wire::FarAddress{0x3344, 0x5566});
        host::door_print("completion done\r");
    } else if (a == "word12") {
        host::door_print("word=%d\r", host::door_word_request(host::WordRequest::kRequest12));
    } else if (a == "word9") {
        host::door_print("word=%d\r", host::door_word_request(host::WordRequest::kRequest9));
    } else if (a == "waitword") {
        host::door_print("waited=%d\r", host::door_wait_word());
    } else if (a == "quittable") {
        host::door_print("quittable=%d\r", host::door_word_request_quittable());
    } else if (a == "readline") {
        host::door_read_line(probe.line, sizeof probe.line - 1);
        host::door_print("line=%s\r", probe.line);
    } else if (a == "awaitcarrierloss") {
        while ((host::serial_status(port) & contract::kStatusCarrierDetect) != 0) host::kernel_yield();
    } else if (const char* rest = value("writequeue:")) {
        const uint16_t queue = static_cast<uint16_t>(std::atoi(rest));
        const char* text = std::strchr(rest, ':');
        host::door_logf("write_queue=%d", host::door_write_queue(text != nullptr ? text + 1 : "", queue));
    } else if (const char* name = value("activity:")) {
        std::memset(port_activity(), 0, contract::kPortActivitySize);
        std::strncpy(reinterpret_cast<char*>(port_activity()), name, contract::kPortActivitySize - 1);
    } else if (const char* command = value("start:")) {
        const int16_t r = host::door_start_program(command, 7);
        host::door_print("start=%d queue1=%u\r", r, host::kernel_queue_waiting(contract::kQueueGoAhead));
    } else if (const char* run = value("run:")) {
        const int16_t r = host::door_run_program(run, 7);
        host::door_print("run=%d activity=%s\r", r, reinterpret_cast<const char*>(port_activity()));
    } else if (const char* captured = value("captured:")) {
        host::door_print("captured=%d\r", host::door_run_captured(captured, 7));
    } else if (a == "init") {
        show_ax("init", ss::initialise(port));
    } else if (a == "status") {
        show_ax("status", ss::status(port));
    } else if (a == "receive") {
        host::door_print("char=%u\r", ss::receive(port));
    } else if (a == "purgein") {
        show_ax("purgein", ss::purge_input(port));
    } else if (const char* c = value("transmit:")) {
        show_ax("transmit", ss::transmit_no_wait(port, static_cast<uint8_t>(*c)));
    } else if (const char* text = value("writeblock:")) {
        show_ax("writeblock", ss::write_block(port, text, static_cast<uint16_t>(std::strlen(text))));
    } else if (const char* n = value("readblock:")) {
        const uint16_t got = ss::read_block(port, probe.block, static_cast<uint16_t>(std::atoi(n)));
        probe.block[got < sizeof probe.block ? got : sizeof probe.block - 1] = 0;
        host::door_print("readblock=%u [%s]\r", got, reinterpret_cast<const char*>(probe.block));
    } else if (a == "info") {
        const uint16_t got = ss::driver_info(port, probe.block, sizeof probe.block);
        size_t at = static_cast<size_t>(std::snprintf(probe.shown, sizeof probe.shown, "info=%u", got));
        for (uint16_t i = 0; i < got && at + 4 < sizeof probe.shown; ++i) {
            at += static_cast<size_t>(std::snprintf(probe.shown + at, sizeof probe.shown - at, " %02X", probe.block[i]));
        }
        host::door_print("%s\r", probe.shown);
    } else if (a == "dtrlow") {
        show_ax("dtrlow", ss::set_dtr(port, false));
    } else if (a == "own") {
        const wire::FarAddress cell = platform::far_of(probe.cell, sizeof probe.cell);
        const uint16_t answers[] = {
            ss::service_40(port, 1, 2, 3), ss::service_41(cell), ss::service_42(), ss::service_43(port, 1, 2),
            ss::service_44(), ss::service_45(port), ss::service_46(cell), ss::service_48(port),
            ss::service_49(port, 1), ss::service_4a(port, 1), ss::service_4b(port), ss::service_4c(port)};
        size_t at = static_cast<size_t>(std::snprintf(probe.shown, sizeof probe.shown, "own="));
        for (const uint16_t ax : answers) {
            at += static_cast<size_t>(std::snprintf(probe.shown + at, sizeof probe.shown - at, "%04X ", ax));
        }
        host::door_print("%s\r", probe.shown);
    } else if (a == "waitempty") {
        host::serial_wait_output_empty(port);
        host::door_print("output empty\r");
    } else if (const char* printed = value("print:")) {
        host::door_print("%s\r", printed);
    } else if (const char* length_text = value("writelong:")) {
        const size_t length = std::min<size_t>(static_cast<size_t>(std::atoi(length_text)), sizeof probe.long_text - 1);
        for (size_t i = 0; i < length; ++i) probe.long_text[i] = static_cast<char>('a' + i % 26);
        probe.long_text[length] = '\0';
        host::door_logf("write=%d", host::door_write(probe.long_text));
    } else if (const char* count_text = value("readblocks:")) {
        const size_t count = std::min<size_t>(static_cast<size_t>(std::atoi(count_text)), sizeof probe.blocks / sizeof probe.blocks[0]);
        for (size_t i = 0; i < count; ++i) ss::read_block(port, probe.blocks[i], sizeof probe.blocks[i]);
    } else if (const char* size_text = value("readbig:")) {
        const size_t size = std::min<size_t>(static_cast<size_t>(std::atoi(size_text)), sizeof probe.big);
        ss::read_block(port, probe.big, static_cast<uint16_t>(size));
    } else if (const char* into_big = value("findbig:")) {
        const uint16_t result = host::find_user_record(into_big, probe.big);
        probe.big[contract::user_record::kUserName + contract::user_record::kUserNameSize - 1] = 0;
        host::door_print("find=%u name=%s\r", result,
                         reinterpret_cast<const char*>(probe.big + contract::user_record::kUserName));
    } else if (const char* code = value("exit:")) {
        host::door_exit(std::atoi(code));
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    host::door_attach();
    for (int i = 1; i < argc; ++i) {
        if (!step(argv[i])) {
            host::door_print("unknown step %s\r", argv[i]);
            host::door_exit(2);
        }
    }
    host::door_exit(0);
}
