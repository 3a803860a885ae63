// A caller that came in over the network, by telnet, SSH or a browser's WebSocket: its transport
// (with the telnet codec for telnet's), the host's login dialogue and then the host's line input
// for the door. The host names each connection by a number of its own (a call) and
// seats the caller on a node once its login succeeds; the host
// (telnet_host.h) does what needs the machine or the files (checking a password, starting the
// door, the logoff) and tells the caller how it went.
//
// Nothing here blocks: input is read when poll says so, output is kept in an OutputSink and
// written when the socket takes it, and a password is checked by the host's worker while the
// caller's later lines wait their turn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/machine/caller.h"
#include "sim/terminal/caller_transport.h"
#include "sim/terminal/line_editor.h"
#include "sim/host/login_dialogue.h"
#include "sim/terminal/output_sink.h"
#include "sim/terminal/screen.h"
#include "sim/fronts/telnet_codec.h"
#include "sim/terminal/terminal_keys.h"
#include "sim/terminal/terminal_render.h"

namespace sim {

// What a network caller asks of its host, each about the caller's call (its number).
class NetworkCallerHost {
public:
    virtual ~NetworkCallerHost() = default;
    virtual int64_t machine_now() const = 0;
    // Whether a user name belongs to an account already.
    virtual bool name_taken(std::string_view name) = 0;
    // Each answered later through NetworkCaller::verified / registered.
    virtual void verify(int call, const std::string& name, std::string password) = 0;
    virtual void register_account(int call, const std::string& name, std::string password) = 0;
    // The caller would be `name` now: the host seats it on a node, or says why not (the same
    // account is on another node, every node is held), asked before the caller is welcomed.
    virtual std::optional<std::string> take_seat(int call, const std::string& name) = 0;
    // The caller is `name` now: the host starts the door, or refuses (NetworkCaller::close_with).
    virtual void logged_in(int call, const std::string& name) = 0;
    // An attempt failed (a refused password, a name taken, ...), for `name`.
    virtual void login_failed(int call, const std::string& name) = 0;
    // Whether the caller may register a new account now.
    virtual bool may_register(int call) = 0;
    virtual void log(int call, const std::string& text) = 0;
    // The caller's window is `rows` high now, during the call.
    virtual void window_changed(int call, uint16_t rows) = 0;
};

struct NetworkCallerSettings {
    // Machine-clock microseconds without a keystroke before the caller is warned, and before it
    // is disconnected; 0: never.
    int64_t idle_warning_after = 0;
    int64_t idle_limit = 0;
    // Machine-clock microseconds from the connect to a finished login; 0: no limit.
    int64_t login_limit = 0;
    // UTF-8 whatever the terminal type says.
    bool force_utf8 = false;
    // A caller whose front moves its bytes itself (SSH, which also settled its login; a browser's
    // WebSocket): its bytes are the caller's keys and screen as they are, with no telnet codec,
    // and the terminal's type and rows are what that front was told.
    bool plain = false;
    std::string terminal;
    uint16_t rows = 0;
    std::string tag = "telnet";  // the front's word in the activity log ("telnet", "ssh", "web")
};

class NetworkCaller : public Caller {
public:
    enum class Phase { Login, Door, Closing, Closed };

    // `transport` moves the caller's bytes, its front's way (owned).
    NetworkCaller(int call, std::unique_ptr<CallerTransport> transport, std::string peer, NetworkCallerHost& host,
                 NetworkCallerSettings settings);
    ~NetworkCaller() override;
    NetworkCaller(const NetworkCaller&) = delete;
    NetworkCaller& operator=(const NetworkCaller&) = delete;

    // Negotiation, the greeting, the first prompt.
    void begin(const std::string& greeting);
    // The greeting, and the caller is `name` (its front has checked who it is).
    void begin_logged_in(const std::string& greeting, const std::string& name);
    // The greeting, and the registration dialogue as NEW begins it (its front took `new` as the
    // name); an address that may not register now is told so and closed.
    void begin_registering(const std::string& greeting);
    // What the caller's terminal said of itself.
    std::string terminal_type() const;
    uint16_t window_rows() const;
    // The front was told the window is `rows` high now (an SSH window change, a browser's
    // resize); a telnet caller's NAWS is read by the caller itself.
    void window_resized(uint16_t rows);
    const std::string& tag() const { return settings_.tag; }

    int input_fd() const override;
    // Its front has handed over bytes (or the caller's end) that read_input() takes.
    bool input_waiting() const { return reading_ && phase_ != Phase::Closed && transport_->input_waiting(); }
    void read_input(CallerLine& line) override;
    bool step(CallerLine& line) override;
    bool gone() const override { return phase_ == Phase::Closed; }

    // The host's answers.
    void verified(bool matched, const std::string& filed_name);
    void registered(bool filed, bool name_was_taken);
    // The door is being started for the caller: its lines go to the door from now on.
    void door_starting();
    // The door ended: goodbye, and the connection closes once the text is out.
    void door_ended();
    // Shows the host's `text` during the login.
    void tell(std::string_view text) { show(text); }
    // Shows `text` and closes once it is out (a full host, the same user twice, a stop).
    void close_with(std::string_view text);
    // Closes at once, whatever is still unsent: a caller that takes nothing more holds no node.
    void drop() { shut(); }

    Screen& screen() { return screen_; }
    OutputSink& output() { return sink_; }
    // When it next wants to act without input (an idle warning or disconnect), machine time.
    std::optional<int64_t> next_deadline() const;

    Phase phase() const { return phase_; }
    int call() const { return call_; }
    const std::string& peer() const { return peer_; }
    const std::string& user() const { return user_; }
    int64_t connected_at() const { return connected_at_; }
    bool utf8() const;
    const TelnetCodec& codec() const { return codec_; }

private:
    void act(LoginDialogue::Step step);
    void show(std::string_view text);
    std::string encode(std::string_view bytes);
    void flush_codec();
    void shut();
    void take_keys();
    void door_keys(CallerLine& line);
    void wipe_held_keys();
    std::optional<int64_t> login_deadline() const;
    void tell_window();

    int call_;
    std::unique_ptr<CallerTransport> transport_;
    std::string peer_;
    NetworkCallerHost& host_;
    NetworkCallerSettings settings_;
    TelnetCodec codec_;
    OutputSink& sink_;  // the transport's
    Screen screen_;
    // A caller whose terminal speaks UTF-8 sees the door as the console does: its CP437 through
    // the console's table (set when the door starts; the host's own texts are ASCII).
    std::unique_ptr<TerminalRender> render_;
    // The door's keys as the console types them: a UTF-8 terminal's characters in the door's
    // code page (one it lacks is dropped), a cursor or function key's sequence taken whole and
    // dropped (set when the door starts, as the terminal type is known by then).
    KeyDecoder door_keys_{false};
    LineEditor editor_;
    LoginDialogue dialogue_;
    Phase phase_ = Phase::Login;
    bool reading_ = true;             // the socket has not ended
    bool waiting_for_host_ = false;   // a password check or a filing is under way
    bool hide_input_ = false;
    // The caller's keys not yet taken: while the host checks a password, what follows waits
    // here unread, so that its echo is decided by the prompt it answers; a refusal wipes it.
    std::string held_keys_;
    bool codec_warned_ = false;
    std::string user_;
    int64_t connected_at_ = 0;
    int64_t last_key_at_ = 0;
    bool warned_ = false;
    bool hung_up_ = false;
    // The window height the host was last told of during the door, so a NAWS that repeats the
    // same size changes nothing.
    uint16_t told_rows_ = 0;
};

}  // namespace sim
