// The door's reading of what the host sends it, over any frames: a version reply of any length,
// then frames on its input queue of any type and length, with or without their zero. Each line
// the door reads is exactly the text of the frame it came in (never bytes left in the frame
// buffer by an earlier, longer frame), cut to the limit it was read with; frames of other types
// are passed over, and terminate ends the door with exit code 0.
//
// Input: the version reply's length byte and bytes, a limit byte for the reads, then frames:
// a kind byte (text, terminate or another type), a length word (cut to 1300) and the frame's
// bytes after its type word.
#include <cstring>
#include <deque>
#include <string>

#include "fuzz_input.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "tests/door/support/fake_machine.h"

namespace {

namespace msg = contract::message;

struct Sent {
    uint16_t type;
    std::string text;  // what the door may take as the line: the frame's own text bytes
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    fake::Machine& machine = fake::machine;
    machine.reset();
    platform::reset_door_state();
    machine.version_reply = input.bytes(input.byte());

    machine.push_go_ahead();
    host::door_attach();
    char version[contract::kVersionTextMax + 1];
    const int version_length = host::door_host_version(version);
    FUZZ_CHECK(version_length >= 0 && static_cast<size_t>(version_length) <= contract::kVersionTextMax);
    FUZZ_CHECK(std::strlen(version) == static_cast<size_t>(version_length));

    const uint16_t limit = input.byte();
    std::deque<Sent> sent;
    while (!input.empty()) {
        const uint8_t kind = input.byte();
        uint16_t type = kind;
        if (kind % 3 == 0) type = contract::kFrameText;
        if (kind % 3 == 1) type = contract::kFrameTerminate;
        const size_t length = std::min<size_t>(input.word(), 1300);
        std::string frame(2, '\0');
        contract::store_u16(reinterpret_cast<uint8_t*>(frame.data()), type);
        frame += input.bytes(length > 2 ? length - 2 : 0);
        machine.push(machine.input_queue, fake::Frame(frame.begin(), frame.end()));
        // The door's receive takes what its buffer holds; its text ends at the first zero.
        const std::string received = frame.substr(0, msg::kInputReceiveSize);
        const std::string text = received.size() > msg::kText ? received.substr(msg::kText) : "";
        sent.push_back(Sent{type, text.substr(0, std::strlen(text.c_str()))});
    }

    char line[256];
    for (;;) {
        while (!sent.empty() && sent.front().type != contract::kFrameText && sent.front().type != contract::kFrameTerminate) {
            sent.pop_front();
        }
        try {
            const int got = host::door_read_line(line, limit);
            FUZZ_CHECK(!sent.empty() && sent.front().type == contract::kFrameText);
            FUZZ_CHECK(got >= 0 && got <= limit && line[got] == '\0');
            FUZZ_CHECK(std::string(line, static_cast<size_t>(got)) == sent.front().text.substr(0, limit));
            sent.pop_front();
        } catch (const fake::DoorExit& exit) {
            FUZZ_CHECK(exit.code == 0 && !sent.empty() && sent.front().type == contract::kFrameTerminate);
            return 0;
        } catch (const fake::MachineStall&) {
            FUZZ_CHECK(sent.empty());
            return 0;
        }
    }
}
