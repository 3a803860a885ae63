// The scripted caller's file: one typed line or one directive per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct ScriptItem {
    enum class Kind {
        Line,       // typed when the door waits for a line and its input queue is empty
        Type,       // @type TEXT: typed at once
        Hangup,     // @hangup: carrier drops, the host sends terminate
        Terminate,  // @terminate: the host sends terminate
        Clock,      // @clock +SECONDS: the machine clock moves on
        Port,       // @port BYTES: the caller's line sends BYTES to the node's serial port
        Idle,       // @idle: the script reads on once the door yields with nothing to do
    };
    Kind kind = Kind::Line;
    std::string text;    // Line, Type; Port: the bytes, escapes decoded
    int64_t micros = 0;  // Clock
};

struct ScriptParse {
    std::optional<ScriptItem> item;
    std::string error;  // when there is no item
};

// One line of the script, without its line end (a trailing CR is dropped here). "@@" types a
// line that begins with "@".
ScriptParse parse_script_line(std::string_view line);

// The longest script line kept: far beyond the 1199 characters a typed line frame holds and any
// directive, so what is cut off could never reach the door. A script without line ends (or a
// runaway producer) then costs this much memory, not all of it.
constexpr size_t kMaxScriptLine = 4096;

// Cuts a stream of bytes into lines as they arrive; the last line needs no line end. Bytes of a
// line beyond kMaxScriptLine are dropped.
class LineSplitter {
public:
    void feed(std::string_view bytes);
    void finish() { finished_ = true; }
    // The next whole line (without '\n' and a CR before it), if one is there.
    std::optional<std::string> next();
    // A whole line is waiting: there is no need to read more yet.
    bool has_line() const { return pending_.find('\n') != std::string::npos || (finished_ && !pending_.empty()); }
    // No line is left and none will come.
    bool exhausted() const { return finished_ && pending_.empty(); }

private:
    std::string pending_;
    size_t partial_length_ = 0;  // of the line not yet ended
    bool finished_ = false;
};

}  // namespace sim
