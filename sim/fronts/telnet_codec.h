// The host's side of one telnet connection, with no I/O: bytes from the caller go in, the
// caller's own bytes (telnet commands taken out) come out, and whatever the host must send back
// (answers to negotiation, escaped text) piles up in an output buffer that the owner of the
// socket writes when it can.
//
// Negotiation runs on libtelnet's option state machine (RFC 1143), so every option the host
// does not know is refused once and a refusal is never answered with another request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace sim {

struct WindowSize {
    uint16_t columns = 0;
    uint16_t rows = 0;
};

class TelnetCodec {
public:
    TelnetCodec();
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // Queues the host's offers: it echoes, suppresses go-ahead and sends 8-bit bytes; it asks
    // the caller to send 8-bit bytes, its window size and its terminal type. Called once, before
    // the caller's first byte is read, so a caller that answers at once is understood at once.
    void open();
    // Bytes read from the socket. The caller's keystrokes are appended to `keys`.
    void receive(std::string_view bytes, std::string& keys);
    // Text for the caller: IAC bytes are doubled, nothing else changes (8-bit bytes go out as
    // they are, whether or not the caller agreed to binary, as BBS hosts do).
    void send(std::string_view bytes);

    // What is waiting to be written to the socket; `consume` drops what was written.
    const std::string& output() const { return output_; }
    void consume(size_t bytes) { output_.erase(0, bytes); }

    // What the caller told about itself, once it has.
    std::optional<WindowSize> window() const { return window_; }
    const std::string& terminal_type() const { return terminal_type_; }
    // The caller's telnet stream broke beyond repair; the connection should close.
    const std::optional<std::string>& failure() const { return failure_; }
    // Something the caller sent was dropped (an oversized subnegotiation); the last such.
    const std::string& warning() const { return warning_; }

    // A subnegotiation longer than this (a window size is 4 bytes, a terminal type a few dozen)
    // is dropped whole, up to its end, well before libtelnet's own buffer would give up on it
    // and hand its tail over as keystrokes.
    static constexpr size_t kMaxSubnegotiation = 1024;

private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    void pass(std::string_view bytes);

    // Where the stream stands, as far as subnegotiations go: the host keeps its own count so
    // that an oversized one never reaches libtelnet past kMaxSubnegotiation.
    enum class Scan { Data, Iac, Option, Sub, SubIac };
    Scan scan_ = Scan::Data;
    size_t sub_length_ = 0;
    bool skipping_sub_ = false;  // an oversized subnegotiation's rest is being dropped
    bool dropping_sub_ = false;  // its end is going through libtelnet: its events are ignored
    std::string warning_;

    telnet_t* telnet_ = nullptr;
    std::string output_;
    std::string* keys_ = nullptr;  // where receive() is putting keystrokes just now
    std::optional<WindowSize> window_;
    std::string terminal_type_;
    bool terminal_type_asked_ = false;
    std::optional<std::string> failure_;
};

// Whether a terminal of this type shows UTF-8 (an xterm, a Linux console and their kin) rather
// than the PC's code page 437 that BBS terminal programs expect. Case is ignored.
bool terminal_speaks_utf8(std::string_view terminal_type);

}  // namespace sim
