#include "sim/fronts/network_caller.h"

#include <algorithm>

#include "sim/host/password_hash.h"

namespace sim {

namespace {

// What one read takes from the socket: far more than a caller types between two polls.
constexpr size_t kReadChunk = 4096;
// Keys typed ahead while a password is checked: more than a name and a password, in case the
// caller pasted them; what comes past this is dropped.
constexpr size_t kMaxHeldKeys = 4096;

}  // namespace

NetworkCaller::NetworkCaller(int call, std::unique_ptr<CallerTransport> transport, std::string peer,
                           NetworkCallerHost& host, NetworkCallerSettings settings)
    : call_(call),
      transport_(std::move(transport)),
      peer_(std::move(peer)),
      host_(host),
      settings_(std::move(settings)),
      sink_(transport_->output()),
      screen_(&sink_, nullptr),
      dialogue_([this](std::string_view name) { return host_.name_taken(name); }) {
    sink_.hold_while_busy();
    dialogue_.set_registration_gate([this] { return host_.may_register(call_); });
    screen_.set_encoder([this](std::string_view bytes) { return encode(bytes); });
    connected_at_ = last_key_at_ = host_.machine_now();
}

NetworkCaller::~NetworkCaller() { wipe_held_keys(); }

void NetworkCaller::wipe_held_keys() {
    wipe(held_keys_);
    held_keys_.clear();
}

void NetworkCaller::begin(const std::string& greeting) {
    if (!settings_.plain) {
        codec_.open();
        flush_codec();
    }
    show(greeting);
    act(dialogue_.start());
}

void NetworkCaller::begin_logged_in(const std::string& greeting, const std::string& name) {
    show(greeting);
    LoginDialogue::Step step;
    step.next = LoginDialogue::Next::LoggedIn;
    step.name = name;
    step.text = "Welcome, " + name + ".\r\n";
    act(std::move(step));
}

void NetworkCaller::begin_registering(const std::string& greeting) {
    show(greeting);
    if (!host_.may_register(call_)) {
        host_.log(call_, settings_.tag + ": no new account from this address just now; the connection is closed");
        close_with(login_text::kNoRegistrationsNow);
        return;
    }
    act(dialogue_.start_registering());
}

std::string NetworkCaller::terminal_type() const { return settings_.plain ? settings_.terminal : codec_.terminal_type(); }

uint16_t NetworkCaller::window_rows() const {
    if (settings_.plain) return settings_.rows;
    const std::optional<WindowSize> window = codec_.window();
    return window ? window->rows : uint16_t{0};
}

void NetworkCaller::window_resized(uint16_t rows) {
    settings_.rows = rows;
    tell_window();
}

// The log-on gave the host the window as it was; a later change reaches the door's record.
void NetworkCaller::tell_window() {
    if (phase_ != Phase::Door) return;
    const uint16_t rows = window_rows();
    if (rows == 0 || rows == told_rows_) return;
    told_rows_ = rows;
    host_.window_changed(call_, rows);
}

int NetworkCaller::input_fd() const { return reading_ && phase_ != Phase::Closed ? transport_->input_fd() : -1; }

bool NetworkCaller::utf8() const { return settings_.force_utf8 || terminal_speaks_utf8(terminal_type()); }

std::string NetworkCaller::encode(std::string_view bytes) {
    if (phase_ == Phase::Closed) return std::string();  // nobody is there to read it
    if (settings_.plain) return std::string(bytes);
    codec_.send(bytes);
    std::string out = codec_.output();
    codec_.consume(out.size());
    return out;
}

void NetworkCaller::flush_codec() {
    if (codec_.output().empty()) return;
    sink_.write(codec_.output());
    codec_.consume(codec_.output().size());
}

void NetworkCaller::show(std::string_view text) {
    if (phase_ == Phase::Closed) return;
    screen_.echo(text);
}

// The transport stays (shut both ways) until the caller is let go: a door still running after its
// caller left may write to the screen.
void NetworkCaller::shut() {
    if (phase_ != Phase::Closed) transport_->shut();
    reading_ = false;
    phase_ = Phase::Closed;
}

void NetworkCaller::close_with(std::string_view text) {
    if (phase_ == Phase::Closed) return;
    // The door's screen had the PC's colours: the caller's terminal gets its own back.
    if (render_) show(render_->stop_painting());
    show(text);
    phase_ = Phase::Closing;
    reading_ = false;
    sink_.release();
    if (!sink_.wants_write()) shut();
}

void NetworkCaller::hang_up(CallerLine& line) {
    if (phase_ == Phase::Door && !hung_up_) {
        hung_up_ = true;
        host_.log(call_, settings_.tag + ": hang-up from the console");
        line.hang_up();
    }
    shut();
}

void NetworkCaller::read_input(CallerLine& line) {
    char buffer[kReadChunk];
    const ssize_t got = transport_->receive(buffer, sizeof buffer);
    if (got < 0) return;
    if (got == 0) {
        // The caller dropped the connection: for a door, that is carrier lost.
        if (phase_ == Phase::Door && !hung_up_) {
            hung_up_ = true;
            host_.log(call_, settings_.tag + ": hang-up");
            line.hang_up();
        }
        shut();
        return;
    }
    std::string keys;
    if (settings_.plain) {
        keys.assign(buffer, static_cast<size_t>(got));
    } else {
        codec_.receive(std::string_view(buffer, static_cast<size_t>(got)), keys);
        flush_codec();
        if (codec_.failure()) {
            host_.log(call_, settings_.tag + ": " + *codec_.failure() + "; the connection is closed");
            if (phase_ == Phase::Door && !hung_up_) {
                hung_up_ = true;
                line.hang_up();
            }
            shut();
            return;
        }
        if (!codec_.warning().empty() && !codec_warned_) {
            codec_warned_ = true;
            host_.log(call_, settings_.tag + ": " + codec_.warning());
        }
        tell_window();
    }
    if (keys.empty() || phase_ == Phase::Closing || phase_ == Phase::Closed) {
        wipe(keys);
        return;
    }
    held_keys_.append(keys, 0, std::min(keys.size(), kMaxHeldKeys - std::min(kMaxHeldKeys, held_keys_.size())));
    wipe(keys);
    if (phase_ == Phase::Door) {
        door_keys(line);
    } else {
        take_keys();
    }
}

void NetworkCaller::door_keys(CallerLine& line) {
    std::string keys;
    door_keys_.feed(held_keys_, keys);
    std::string echo;
    std::vector<std::string> lines;
    for (const char k : keys) {
        if (editor_.feed(static_cast<uint8_t>(k), echo, lines)) {
            last_key_at_ = host_.machine_now();
            warned_ = false;
        }
    }
    held_keys_.clear();
    if (!echo.empty()) line.echo(echo);
    for (const std::string& typed : lines) {
        if (!line.type_line(typed)) line.echo("\a");
    }
}

// The login's keys, one at a time: each is shown or hidden as the prompt it answers says, and a
// finished line goes to the dialogue before the next key is looked at, so that a name and a
// password pasted in one write show the name and hide the password.
void NetworkCaller::take_keys() {
    std::string echo;
    std::vector<std::string> lines;
    size_t used = 0;
    for (; used < held_keys_.size(); ++used) {
        if (phase_ != Phase::Login || waiting_for_host_) break;
        editor_.set_hidden(hide_input_);
        if (editor_.feed(static_cast<uint8_t>(held_keys_[used]), echo, lines)) {
            last_key_at_ = host_.machine_now();
            warned_ = false;
        }
        if (lines.empty()) continue;
        show(echo);
        wipe(echo);
        echo.clear();
        std::string typed = std::move(lines.front());
        lines.clear();
        const bool answered_hidden = hide_input_;
        LoginDialogue::Step next = dialogue_.on_line(std::move(typed), editor_.last_line_lost_keys());
        const bool refused_secret = answered_hidden && next.failure;
        act(std::move(next));
        if (refused_secret) {
            // Refused at once (an empty password, two that differ): what was typed after it is
            // wiped as after a refusal the host took time over.
            used = held_keys_.size();
            break;
        }
    }
    show(echo);
    editor_.set_hidden(false);
    if (phase_ != Phase::Login) {
        wipe_held_keys();
        return;
    }
    std::fill(held_keys_.begin(), held_keys_.begin() + static_cast<std::ptrdiff_t>(used), '\0');
    held_keys_.erase(0, used);
}

void NetworkCaller::act(LoginDialogue::Step step) {
    switch (step.next) {
        case LoginDialogue::Next::ReadLine:
            if (step.failure) host_.login_failed(call_, step.name);
            show(step.text);
            hide_input_ = step.hide_input;
            return;
        case LoginDialogue::Next::Verify:
            waiting_for_host_ = true;
            host_.verify(call_, step.name, std::move(step.password));
            return;
        case LoginDialogue::Next::Register:
            waiting_for_host_ = true;
            host_.register_account(call_, step.name, std::move(step.password));
            return;
        case LoginDialogue::Next::LoggedIn:
            hide_input_ = false;
            // Keys typed ahead of the login are not the door's: its first screen asks afresh.
            wipe_held_keys();
            if (const std::optional<std::string> refusal = host_.take_seat(call_, step.name)) {
                close_with(*refusal);
                return;
            }
            show(step.text);
            user_ = step.name;
            host_.logged_in(call_, user_);
            return;
        case LoginDialogue::Next::HangUp:
            if (step.failure) host_.login_failed(call_, step.name);
            host_.log(call_, settings_.tag + ": login failed three times; the connection is closed");
            close_with(step.text);
            return;
    }
}

void NetworkCaller::verified(bool matched, const std::string& filed_name) {
    waiting_for_host_ = false;
    if (phase_ != Phase::Login) return;
    if (!matched) {
        host_.log(call_, settings_.tag + ": login refused");
        // What came while the password was checked answered a prompt the caller had not seen
        // refused: most likely the password again, which the next prompt, a name's, would show.
        wipe_held_keys();
    }
    act(dialogue_.on_verified(matched, filed_name));
    take_keys();
}

void NetworkCaller::registered(bool filed, bool name_was_taken) {
    waiting_for_host_ = false;
    if (phase_ != Phase::Login) return;
    // As for a refused password: keys typed while the password was filed are not shown.
    if (!filed) wipe_held_keys();
    act(dialogue_.on_registered(filed, name_was_taken));
    take_keys();
}

void NetworkCaller::door_starting() {
    if (phase_ != Phase::Login) return;
    phase_ = Phase::Door;
    told_rows_ = window_rows();
    door_keys_ = KeyDecoder(utf8());
    if (utf8()) {
        render_ = std::make_unique<TerminalRender>(true);
        screen_.render_with(render_.get());
    }
}

void NetworkCaller::door_ended() {
    if (phase_ != Phase::Door) return;
    close_with("\r\nGoodbye from Marrick BBS.\r\n");
}

std::optional<int64_t> NetworkCaller::login_deadline() const {
    if (settings_.login_limit <= 0 || phase_ != Phase::Login) return std::nullopt;
    return connected_at_ + settings_.login_limit;
}

std::optional<int64_t> NetworkCaller::next_deadline() const {
    if (phase_ == Phase::Closing || phase_ == Phase::Closed || hung_up_) return std::nullopt;
    std::optional<int64_t> due = login_deadline();
    if (settings_.idle_limit > 0) {
        const int64_t idle = warned_ ? last_key_at_ + settings_.idle_limit : last_key_at_ + settings_.idle_warning_after;
        if (!due || idle < *due) due = idle;
    }
    return due;
}

bool NetworkCaller::step(CallerLine& line) {
    const std::optional<int64_t> due = next_deadline();
    const int64_t now = host_.machine_now();
    if (!due || now < *due) return false;
    const bool idle_due = settings_.idle_limit > 0 &&
                          now >= last_key_at_ + (warned_ ? settings_.idle_limit : settings_.idle_warning_after);
    if (!idle_due) {
        // The login's own limit: keys that never finish a login do not hold a node.
        const std::string seconds = std::to_string(settings_.login_limit / 1000000);
        host_.log(call_, settings_.tag + ": no login within " + seconds + " seconds; the connection is closed");
        close_with("\r\nNo login within " + seconds + " seconds. Goodbye.\r\n");
        return true;
    }
    if (!warned_) {
        warned_ = true;
        const int64_t left = (settings_.idle_limit - settings_.idle_warning_after) / 1000000;
        show("\r\n\aAre you still there? Without a keystroke you are disconnected in " + std::to_string(left) +
             " seconds.\r\n");
        return true;
    }
    host_.log(call_, settings_.tag + ": idle disconnect");
    const int64_t minutes = settings_.idle_limit / (60 * 1000000);
    const std::string text = "\r\nDisconnected after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                             " without a keystroke.\r\n";
    if (phase_ == Phase::Door && !hung_up_) {
        hung_up_ = true;
        line.hang_up();
    }
    close_with(text);
    return true;
}

}  // namespace sim
