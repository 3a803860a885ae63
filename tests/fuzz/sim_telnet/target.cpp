// The host's telnet side, fed whatever a caller's program sends, in pieces of any size: it never
// answers without end (every answer is owed to something the caller sent, and a refusal is not
// argued with), what it learns of the terminal stays within bounds, bytes that carry no telnet
// command reach the host as they were typed, and the host's own text survives the trip through
// another codec unchanged.
//
// Input: a piece size byte (its value, at least 1), then the caller's bytes.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "sim/fronts/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const size_t piece = input.byte() + size_t{1};
    const std::string bytes = input.rest();

    sim::TelnetCodec host;
    host.open();
    const size_t offers = host.output().size();
    std::string keys;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        host.receive(std::string_view(bytes).substr(at, piece), keys);
    }
    // An answer is at most a few bytes for each command of three or more bytes, and the terminal
    // type is asked for once.
    FUZZ_CHECK(host.output().size() <= offers + 2 * bytes.size() + 16);
    FUZZ_CHECK(keys.size() <= bytes.size());
    FUZZ_CHECK(host.terminal_type().size() <= 40);
    for (const char c : host.terminal_type()) FUZZ_CHECK(c > ' ' && c < 127);
    (void)sim::terminal_speaks_utf8(host.terminal_type());
    if (bytes.find('\xff') == std::string::npos) {
        FUZZ_CHECK(keys == bytes);
        FUZZ_CHECK(host.output().size() == offers && !host.failure());
    }

    // The host's text for the caller, read back by a codec on the caller's side.
    sim::TelnetCodec sender;
    sender.send(bytes);
    sim::TelnetCodec caller;
    std::string shown;
    caller.receive(sender.output(), shown);
    FUZZ_CHECK(shown == bytes);
    return 0;
}
