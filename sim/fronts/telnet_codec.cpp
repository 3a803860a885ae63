#include "sim/fronts/telnet_codec.h"

#include <libtelnet.h>

#include <array>
#include <cstdint>

namespace sim {

namespace {

// What the host agrees to when the caller asks. `us`: options the host itself will do; `him`:
// options it lets the caller do. The host's own offers are sent by open(); everything absent
// here is refused.
constexpr std::array<telnet_telopt_t, 6> kOptions = {{
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
}};

// A terminal type longer than any real one is noise; it is cut here.
constexpr size_t kMaxTerminalType = 40;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

TelnetCodec::TelnetCodec() {
    telnet_ = telnet_init(kOptions.data(), &TelnetCodec::on_event, 0, this);
    // A codec without its state is told as a broken stream: the connection is closed like one.
    if (telnet_ == nullptr) failure_ = "out of memory for the telnet stream";
}

TelnetCodec::~TelnetCodec() {
    if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::open() {
    if (telnet_ == nullptr) return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetCodec::receive(std::string_view bytes, std::string& keys) {
    if (failure_) return;
    keys_ = &keys;
    constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
    size_t from = 0;  // bytes before this have gone to libtelnet or been dropped
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        switch (scan_) {
            case Scan::Data:
                if (byte == kIac) scan_ = Scan::Iac;
                break;
            case Scan::Iac:
                scan_ = byte == kSb ? Scan::Sub : byte >= kWill && byte <= kDont ? Scan::Option : Scan::Data;
                sub_length_ = 0;
                break;
            case Scan::Option:
                scan_ = Scan::Data;
                break;
            case Scan::Sub:
            case Scan::SubIac:
                if (scan_ == Scan::Sub && byte == kIac) {
                    scan_ = Scan::SubIac;
                    break;
                }
                if (scan_ == Scan::SubIac && byte != kIac && skipping_sub_) {
                    scan_ = Scan::Sub;
                    if (byte != kSe) break;
                    // libtelnet still holds the part it was given: the end goes to it, and what
                    // it makes of that part is ignored.
                    scan_ = Scan::Data;
                    skipping_sub_ = false;
                    from = i + 1;
                    dropping_sub_ = true;
                    pass(std::string_view("\xff\xf0", 2));
                    dropping_sub_ = false;
                    break;
                }
                if (scan_ == Scan::SubIac && byte != kIac) {
                    // IAC SE ends it; any other command after IAC ends it too, as libtelnet
                    // reads it, and is a command of its own.
                    scan_ = byte == kSb ? Scan::Sub : byte >= kWill && byte <= kDont ? Scan::Option : Scan::Data;
                    sub_length_ = 0;
                    break;
                }
                scan_ = Scan::Sub;
                if (++sub_length_ > kMaxSubnegotiation && !skipping_sub_) {
                    skipping_sub_ = true;
                    warning_ = "a subnegotiation longer than " + std::to_string(kMaxSubnegotiation) +
                               " bytes was dropped";
                    pass(bytes.substr(from, i - from));
                }
                break;
        }
        if (failure_) break;
    }
    if (!skipping_sub_ && from < bytes.size() && !failure_) pass(bytes.substr(from));
    keys_ = nullptr;
}

void TelnetCodec::pass(std::string_view bytes) {
    if (!bytes.empty() && !failure_) telnet_recv(telnet_, bytes.data(), bytes.size());
}

void TelnetCodec::send(std::string_view bytes) {
    if (telnet_ != nullptr) telnet_send(telnet_, bytes.data(), bytes.size());
}

void TelnetCodec::on_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->handle(*event);
}

void TelnetCodec::handle(const telnet_event_t& event) {
    if (dropping_sub_ && event.type != TELNET_EV_SEND) return;
    switch (event.type) {
        case TELNET_EV_DATA:
            if (keys_ != nullptr) keys_->append(event.data.buffer, event.data.size);
            break;
        case TELNET_EV_SEND:
            output_.append(event.data.buffer, event.data.size);
            break;
        case TELNET_EV_WILL:
            // Asked once: a terminal that cycles through its names on each request would
            // otherwise be asked forever.
            if (event.neg.telopt == TELNET_TELOPT_TTYPE && !terminal_type_asked_) {
                terminal_type_asked_ = true;
                telnet_ttype_send(telnet_);
            }
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
                const auto byte = [&event](size_t i) { return static_cast<uint8_t>(event.sub.buffer[i]); };
                window_ = WindowSize{static_cast<uint16_t>(byte(0) << 8 | byte(1)),
                                     static_cast<uint16_t>(byte(2) << 8 | byte(3))};
            }
            break;
        case TELNET_EV_TTYPE:
            if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name != nullptr && terminal_type_.empty()) {
                std::string name;
                for (const char* c = event.ttype.name; *c != '\0' && name.size() < kMaxTerminalType; ++c) {
                    if (*c > ' ' && *c < 127) name += *c;
                }
                terminal_type_ = name;
            }
            break;
        case TELNET_EV_ERROR:
            failure_ = event.error.msg != nullptr ? event.error.msg : "telnet protocol error";
            break;
        default:
            // Go-ahead, break, NOP and the like carry nothing the host acts on; a warning is a
            // malformed sequence that libtelnet has already stepped over.
            break;
    }
}

bool terminal_speaks_utf8(std::string_view terminal_type) {
    for (const std::string_view family : {"xterm", "linux", "screen", "tmux", "rxvt", "putty", "konsole", "gnome",
                                          "alacritty", "kitty", "foot", "vte"}) {
        if (starts_with_folded(terminal_type, family)) return true;
    }
    const size_t n = terminal_type.size();
    return n >= 5 && (starts_with_folded(terminal_type.substr(n - 5), "utf-8") ||
                      starts_with_folded(terminal_type.substr(n - 4), "utf8"));
}

}  // namespace sim
