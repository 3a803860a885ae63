// A caller's screen: what the door sends goes out with a lone CR turned into CR LF (a CR
// already followed by LF is left alone; ANSI passes unchanged), and, when asked, into a
// transcript exactly as the door sent it. The host's own echo goes to the screen only.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "sim/terminal/output_sink.h"

namespace sim {

class TerminalRender;

// CR -> CR LF over a stream of pieces: a CR at the end of one piece followed by LF at the start
// of the next is still one line end.
class CrLfFilter {
public:
    std::string filter(std::string_view bytes);
    // Something else was written in between: the next LF is the door's own.
    void reset() { after_cr_ = false; }

private:
    bool after_cr_ = false;
};

class Screen {
public:
    // `out` is the screen, null for none (not owned); `transcript` may be null (owned: closed by
    // close()).
    Screen(OutputSink* out, std::FILE* transcript) : out_(out), transcript_(transcript) {}
    ~Screen() { close(); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // A terminal stands in for the caller's: what the door and the echo send is drawn as that
    // terminal would (not owned; null: bytes go out as they are).
    void render_with(TerminalRender* render) { render_ = render; }
    // What goes to `out` passes through `encoder` last (after the terminal's rendering): a telnet
    // caller's screen escapes IAC bytes there. The transcript keeps the door's own bytes.
    void set_encoder(std::function<std::string(std::string_view)> encoder) { encoder_ = std::move(encoder); }
    // Called after the terminal has drawn bytes and before they go out: the console keeps the
    // line it draws again after a stop there, so that a stop that comes as the bytes arrive
    // (Ctrl-Z at once on seeing them) never draws an older line.
    void on_drawn(std::function<void()> hook) { drawn_ = std::move(hook); }

    void show_door_bytes(std::string_view bytes);
    void echo(std::string_view bytes);
    // What the caller has not taken yet.
    size_t backlog() const { return out_ == nullptr ? 0 : out_->backlog(); }
    // marrick-sim's own bytes for the local terminal, as they are.
    void write_local(std::string_view bytes);
    // Flushes and closes the transcript; false when it could not be written whole.
    bool close();

private:
    OutputSink* out_;
    std::FILE* transcript_;
    void put(std::string_view bytes);
    // The render's bytes, once the on_drawn hook has been told of them.
    std::string drawn(std::string bytes);

    CrLfFilter filter_;
    TerminalRender* render_ = nullptr;
    std::function<std::string(std::string_view)> encoder_;
    std::function<void()> drawn_;
    bool transcript_ok_ = true;
};

}  // namespace sim
