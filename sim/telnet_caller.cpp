/*
 * Carries one telnet connection from greeting through login and door to hang-up, with the phase
 * deciding where input goes. Bytes read from the socket pass through the codec, which takes out
 * the telnet commands, and then the line editor; finished lines go to the login dialogue or, once
 * the door is starting, to the door's line. Text for the caller passes through the screen, is
 * encoded by the codec and queued in the sink. Password work is handed to the host, and the login
 * waits until verified() or registered() brings the answer.
 */
#include "sim/telnet_caller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim/password_hash.h"

namespace sim {

namespace {

// What one read takes from the socket: far more than a caller types between two polls.
constexpr size_t kReadChunk = 4096;

}  // namespace

TelnetCaller::TelnetCaller(int node, int socket_fd, std::string peer, TelnetHostSide& host,
                           TelnetCallerSettings settings)
    : node_(node),
      fd_(socket_fd),
      peer_(std::move(peer)),
      host_(host),
      settings_(std::move(settings)),
      sink_(socket_fd),
      screen_(&sink_, nullptr),
      dialogue_([this](std::string_view name) { return host_.name_taken(name); }) {
    // The idle clock starts at connect, so a caller who never types is timed out too.
    screen_.set_encoder([this](std::string_view bytes) { return encode(bytes); });
    connected_at_ = last_key_at_ = host_.machine_now();
}

// Unused lines may hold passwords, so they are wiped. The descriptor is closed here because shut()
// leaves it open.
TelnetCaller::~TelnetCaller() {
    for (std::string& line : login_lines_) wipe(line);
    if (fd_ >= 0) close(fd_);
}

void TelnetCaller::begin(const std::string& greeting) {
    codec_.open();
    flush_codec();
    show(greeting);
    act(dialogue_.start());
}

int TelnetCaller::input_fd() const { return reading_ && phase_ != Phase::Closed ? fd_ : -1; }

bool TelnetCaller::utf8() const { return settings_.force_utf8 || terminal_speaks_utf8(codec_.terminal_type()); }

// Takes everything the codec holds, so a telnet reply still pending goes out ahead of this text,
// in order.
std::string TelnetCaller::encode(std::string_view bytes) {
    if (phase_ == Phase::Closed) return std::string();  // nobody is there to read it
    codec_.send(bytes);
    std::string out = codec_.output();
    codec_.consume(out.size());
    return out;
}

// Writes straight to the sink: these bytes are already in wire form, and the screen would encode
// them a second time.
void TelnetCaller::flush_codec() {
    if (codec_.output().empty()) return;
    sink_.write(codec_.output());
    codec_.consume(codec_.output().size());
}

void TelnetCaller::show(std::string_view text) {
    if (phase_ == Phase::Closed) return;
    screen_.echo(text);
}

// Finishes what close_with() began: the connection is shut once the last queued words have gone
// out.
void TelnetCaller::on_writable() {
    sink_.on_writable();
    if (phase_ == Phase::Closing && !sink_.wants_write()) shut();
}

// The descriptor stays open (shut down both ways) until the caller is let go: a door still
// running after its caller left may write to the screen, and a number closed here could already
// be the next caller's socket.
void TelnetCaller::shut() {
    if (phase_ != Phase::Closed && fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    reading_ = false;
    phase_ = Phase::Closed;
}

void TelnetCaller::close_with(std::string_view text) {
    if (phase_ == Phase::Closed) return;
    // The door's screen had the PC's colours: the caller's terminal gets its own back.
    if (render_) show(render_->stop_painting());
    show(text);
    phase_ = Phase::Closing;
    reading_ = false;
    // With nothing left queued, no writable event need come, so the connection is shut at once.
    if (!sink_.wants_write()) shut();
}

void TelnetCaller::read_input(CallerLine& line) {
    char buffer[kReadChunk];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero is the caller's orderly close; a negative count here is a real socket error. Both end
    // the call.
    if (got <= 0) {
        // The caller dropped the connection: for a door, that is carrier lost.
        if (phase_ == Phase::Door && !hung_up_) {
            hung_up_ = true;
            host_.log(node_, "telnet: hang-up");
            line.hang_up();
        }
        shut();
        return;
    }
    std::string keys;
    codec_.receive(std::string_view(buffer, static_cast<size_t>(got)), keys);
    flush_codec();
    if (!codec_.broken().empty()) {
        host_.log(node_, "telnet: " + codec_.broken() + "; the connection is closed");
        if (phase_ == Phase::Door && !hung_up_) {
            hung_up_ = true;
            line.hang_up();
        }
        shut();
        return;
    }
    // Telnet negotiation alone yields no keys, so it does not count as a sign of life for the idle
    // limit.
    if (keys.empty() || phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    last_key_at_ = host_.machine_now();
    warned_ = false;

    std::string echo;
    std::vector<std::string> lines;
    for (const char k : keys) {
        const size_t before = echo.size();
        // While a password is typed, "a" adds one character to the echo and is cut off again,
        // whereas Enter adds "\r\n" and stays.
        editor_.feed(static_cast<uint8_t>(k), echo, lines);
        // A password is not shown: only the Enter that ends it is.
        if (phase_ == Phase::Login && hide_input_ && echo.compare(before, std::string::npos, "\r\n") != 0) {
            echo.resize(before);
        }
    }
    if (phase_ == Phase::Door) {
        if (!echo.empty()) line.echo(echo);
        for (const std::string& typed : lines) {
            // A line the door's side does not accept is answered with a bell.
            if (!line.type_line(typed)) line.echo("\a");
        }
        return;
    }
    show(echo);
    for (std::string& typed : lines) login_lines_.push_back(std::move(typed));
    next_login_line();
}

// Stops while the host has an answer pending; later lines stay queued until verified() or
// registered() calls this again. The phase is tested each round because act() can end the login.
void TelnetCaller::next_login_line() {
    while (phase_ == Phase::Login && !waiting_for_host_ && !login_lines_.empty()) {
        std::string typed = std::move(login_lines_.front());
        login_lines_.pop_front();
        act(dialogue_.on_line(std::move(typed)));
    }
}

void TelnetCaller::act(LoginDialogue::Step step) {
    switch (step.next) {
        case LoginDialogue::Next::ReadLine:
            show(step.text);
            hide_input_ = step.hide_input;
            return;
        case LoginDialogue::Next::Verify:
            // Set before the call, so that an answer given from inside it would not be
            // overwritten.
            waiting_for_host_ = true;
            host_.verify(node_, step.name, std::move(step.password));
            return;
        case LoginDialogue::Next::Register:
            waiting_for_host_ = true;
            host_.register_account(node_, step.name, std::move(step.password));
            return;
        case LoginDialogue::Next::LoggedIn:
            show(step.text);
            hide_input_ = false;
            // Set before logged_in(), which publishes the caller's name on the who board and moves
            // this caller to the door phase.
            user_ = step.name;
            // Lines typed ahead of the login are the door's now.
            for (std::string& early : login_lines_) wipe(early);
            login_lines_.clear();
            host_.logged_in(node_, user_);
            return;
        case LoginDialogue::Next::HangUp:
            host_.log(node_, "telnet: login failed three times; the connection is closed");
            close_with(step.text);
            return;
    }
}

// The answer may come after the caller began closing, in which case it is dropped. Otherwise lines
// typed during the wait are taken up again.
void TelnetCaller::verified(bool matched, const std::string& filed_name) {
    waiting_for_host_ = false;
    if (phase_ != Phase::Login) return;
    if (!matched) host_.log(node_, "telnet: login refused");
    act(dialogue_.on_verified(matched, filed_name));
    next_login_line();
}

// Both flags false means the account could not be filed; name_was_taken means someone else got the
// name first.
void TelnetCaller::registered(bool filed, bool name_was_taken) {
    waiting_for_host_ = false;
    if (phase_ != Phase::Login) return;
    act(dialogue_.on_registered(filed, name_was_taken));
    next_login_line();
}

void TelnetCaller::door_starting() {
    if (phase_ != Phase::Login) return;
    phase_ = Phase::Door;
    // Decided this late because the terminal type arrives by negotiation after the connect. The
    // screen gets a bare pointer, so render_ must outlast its use.
    if (utf8()) {
        render_ = std::make_unique<TerminalRender>(true);
        screen_.render_with(render_.get());
    }
}

void TelnetCaller::door_ended() {
    // A caller already closing, for idleness or a host stop, gets no second goodbye.
    if (phase_ != Phase::Door) return;
    close_with("\r\nGoodbye from Marrick BBS.\r\n");
}

// Both deadlines count from the last key, in machine microseconds. With a limit of 5 minutes the
// host sets the warning at 240 seconds, and the disconnect follows at 300. A limit of zero or less
// turns both off.
std::optional<int64_t> TelnetCaller::next_deadline() const {
    if (settings_.idle_limit <= 0 || phase_ == Phase::Closing || phase_ == Phase::Closed || hung_up_) {
        return std::nullopt;
    }
    return warned_ ? last_key_at_ + settings_.idle_limit : last_key_at_ + settings_.idle_warning_after;
}

bool TelnetCaller::step(CallerLine& line) {
    const std::optional<int64_t> due = next_deadline();
    if (!due || host_.machine_now() < *due) return false;
    if (!warned_) {
        warned_ = true;
        // For the 5-minute limit this is (300000000 - 240000000) / 1000000, so 60 seconds are
        // announced.
        const int64_t left = (settings_.idle_limit - settings_.idle_warning_after) / 1000000;
        show("\r\n\aAre you still there? Without a keystroke you are disconnected in " + std::to_string(left) +
             " seconds.\r\n");
        return true;
    }
    host_.log(node_, "telnet: idle disconnect");
    const int64_t minutes = settings_.idle_limit / (60 * 1000000);
    const std::string text = "\r\nDisconnected after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                             " without a keystroke.\r\n";
    // Must come before close_with(), which leaves the door phase; the door would then not be told
    // that its carrier is lost.
    if (phase_ == Phase::Door && !hung_up_) {
        hung_up_ = true;
        line.hang_up();
    }
    close_with(text);
    return true;
}

}  // namespace sim
