// Bytes on their way to a descriptor that may be slow to take them (a caller's screen on a pipe
// or terminal): what the descriptor cannot take now is kept and written when poll says it can,
// so that a reader that does not keep up never stops the event loop. At the end of the run
// drain() waits for the rest, for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sim/base/event_loop.h"

namespace sim {

class OutputSink {
public:
    // `fd` is not owned. A pipe or terminal is reopened for writing without waiting (a
    // description of its own, so the non-blocking mode reaches nobody who shares the original).
    explicit OutputSink(int fd);
    ~OutputSink();
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    void write(std::string_view bytes);
    // A caller's socket: what is written is held while the loop is busy, and sent when the loop
    // is about to sleep, when it has been held kHoldTime, or once kHoldBytes are held. A door
    // prints a screen a line a call; held, the screen goes out in a few sends, not one a line
    // (each a wake-up of the caller's side), and reaches the caller by the time it waits for keys.
    void hold_while_busy() { hold_ = socket_; }
    // Sends what is held now.
    void release();
    // Whether bytes are held, and whether they have been held long enough to go now.
    bool held() const { return held_since_.has_value(); }
    bool hold_over(std::chrono::steady_clock::time_point now) const;
    // Bytes kept, not yet written.
    size_t backlog() const { return pending_.size() - written_; }
    bool wants_write() const { return backlog() > 0 && !broken_; }
    // Bytes the descriptor did not take: poll is to say when it takes more.
    bool waits_for_room() const { return wants_write() && (!hold_ || blocked_); }
    int poll_fd() const { return write_fd_; }
    // Poll said the descriptor can take more: writes what it takes without waiting.
    void on_writable();
    // Forgets what is kept: its reader has gone (a caller who hung up), and nobody will see it.
    void discard();
    // Writes what is left, waiting up to `patience` for each piece; false when some was lost.
    bool drain(std::chrono::milliseconds patience);

private:
    // False when the descriptor would have had to wait.
    bool write_some();

    int fd_;
    int write_fd_;
    bool own_write_fd_ = false;
    // Neither reopened nor a file: poll before each write and write no more than a pipe takes
    // whole (PIPE_BUF), which then never waits.
    bool careful_ = false;
    bool socket_ = false;
    bool broken_ = false;
    bool hold_ = false;
    bool blocked_ = false;  // the last write was refused for want of room
    std::optional<std::chrono::steady_clock::time_point> held_since_;
    std::string pending_;
    size_t written_ = 0;
};

// A screen's output registered with the event loop: flushed whenever its descriptor can take
// more, watched only while it keeps something. Every front's screens are registered so.
class OutputWatch {
public:
    OutputWatch(EventLoop& loop, OutputSink& sink);
    ~OutputWatch();
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

private:
    EventLoop& loop_;
    OutputSink& sink_;
    EventLoop::Id descriptor_;
    EventLoop::Id hook_;
    EventLoop::Id sleep_hook_;
};

}  // namespace sim
