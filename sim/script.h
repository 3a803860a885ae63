// The scripted caller's file: one typed line or one directive per line.
#pragma once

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
    };
    Kind kind = Kind::Line;
    std::string text;    // Line, Type
    int64_t micros = 0;  // Clock
};

struct ScriptParse {
    std::optional<ScriptItem> item;
    std::string error;  // when there is no item
};

// One line of the script, without its line end (a trailing CR is dropped here). "@@" types a
// line that begins with "@".
ScriptParse parse_script_line(std::string_view line);

// Cuts a stream of bytes into lines as they arrive; the last line needs no line end.
class LineSplitter {
public:
    void feed(std::string_view bytes) { pending_.append(bytes); }
    void finish() { finished_ = true; }
    // The next whole line (without '\n' and a CR before it), if one is there.
    std::optional<std::string> next();
    // No line is left and none will come.
    bool exhausted() const { return finished_ && pending_.empty(); }

private:
    std::string pending_;
    bool finished_ = false;
};

}  // namespace sim
