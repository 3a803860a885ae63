/*
 * Carries door output and host echo to one sink, in the order line-end filter, terminal render,
 * encoder, write. Echo skips the filter and the transcript, and write_local() skips every stage
 * before the sink. Render, encoder, sink and transcript are each optional.
 */
#include "sim/terminal/screen.h"

#include "sim/terminal/terminal_render.h"

namespace sim {

std::string CrLfFilter::filter(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        const bool was_after_cr = after_cr_;
        after_cr_ = false;
        if (c == '\n' && was_after_cr) continue;  // the LF that the CR already got
        if (c == '\r') {
            out += "\r\n";
            after_cr_ = true;
            continue;
        }
        out += c;
    }
    return out;
}

void Screen::show_door_bytes(std::string_view bytes) {
    // Flushed at once, so that the transcript can be followed while the call goes on.
    if (transcript_ != nullptr &&
        (std::fwrite(bytes.data(), 1, bytes.size(), transcript_) != bytes.size() || std::fflush(transcript_) != 0)) {
        transcript_ok_ = false;
    }
    const std::string filtered = filter_.filter(bytes);
    put(render_ != nullptr ? drawn(render_->render(filtered)) : filtered);
}

void Screen::echo(std::string_view bytes) {
    // After a door CR and then an echo, a door LF would be swallowed as half of a CR LF pair
    // without this.
    filter_.reset();
    put(render_ != nullptr ? drawn(render_->render(bytes)) : std::string(bytes));
}

// The argument is rendered before the call, so the hook sees the terminal with these bytes already
// drawn.
std::string Screen::drawn(std::string bytes) {
    if (drawn_) drawn_();
    return bytes;
}

void Screen::put(std::string_view bytes) {
    if (encoder_) {
        write_local(encoder_(bytes));
    } else {
        write_local(bytes);
    }
}

void Screen::write_local(std::string_view bytes) {
    if (out_ != nullptr) out_->write(bytes);
}

// May be called again, as the destructor does: the null transcript_ prevents a second fclose, and
// any earlier failed write keeps the result false.
bool Screen::close() {
    if (transcript_ == nullptr) return transcript_ok_;
    if (std::fclose(transcript_) != 0) transcript_ok_ = false;
    transcript_ = nullptr;
    return transcript_ok_;
}

}  // namespace sim
