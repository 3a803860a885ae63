/*
 * Turns the bytes of a script into items for its caller to carry out. LineSplitter gathers bytes
 * in whatever pieces they arrive and hands out one line at a time; parse_script_line then makes of
 * each line either an item or an error text, never both. The parser keeps no state between lines,
 * so a bad line does not affect those after it. Times become whole microseconds without floating
 * point.
 */
#include "sim/fronts/script.h"

#include <cmath>

#include "sim/machine/fossil_ports.h"

namespace sim {

namespace {

// "+SECONDS": whole or with a fraction. The '+' is required: the clock only moves on, and a bare
// number could be taken for a time of day.
std::optional<int64_t> parse_seconds(std::string_view text) {
    if (text.empty() || text.front() != '+') return std::nullopt;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t whole = 0;
    int64_t fraction = 0;
    int64_t scale = 1000000;
    bool dot = false;
    bool digits = false;
    for (const char c : text) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        if (!dot) {
            whole = whole * 10 + (c - '0');
            // Checked after each digit, so neither the next multiplication by ten nor the final
            // one by 1000000 can overflow, however many digits come.
            if (whole > 100LL * 365 * 86400) return std::nullopt;
        } else if (scale > 1) {
            // Each decimal is worth a tenth of the one before: "+1.25" adds 200000 and 50000 to
            // give 1250000. After six decimals scale is 1, and further digits are still checked
            // but add nothing.
            scale /= 10;
            fraction += (c - '0') * scale;
        }
    }
    // Refuses "+.", while "+.5" and "+5." both pass.
    if (!digits) return std::nullopt;
    return whole * 1000000 + fraction;
}

}  // namespace

ScriptParse parse_script_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ScriptParse parsed;
    // An empty line is an item too: it types Enter alone.
    if (line.empty() || line.front() != '@') {
        parsed.item = ScriptItem{ScriptItem::Kind::Line, std::string(line), 0};
        return parsed;
    }
    if (line.size() >= 2 && line[1] == '@') {
        parsed.item = ScriptItem{ScriptItem::Kind::Line, std::string(line.substr(1)), 0};
        return parsed;
    }
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    // Only the first space separates, so further spaces belong to the text of @type or the bytes
    // of @port. A directive that takes no argument falls through to the unknown one when something
    // follows it.
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word == "@hangup" && rest.empty()) {
        parsed.item = ScriptItem{ScriptItem::Kind::Hangup, {}, 0};
    } else if (word == "@idle" && rest.empty()) {
        parsed.item = ScriptItem{ScriptItem::Kind::Idle, {}, 0};
    } else if (word == "@terminate" && rest.empty()) {
        parsed.item = ScriptItem{ScriptItem::Kind::Terminate, {}, 0};
    } else if (word == "@type") {
        parsed.item = ScriptItem{ScriptItem::Kind::Type, std::string(rest), 0};
    } else if (word == "@port") {
        if (const std::optional<std::string> bytes = decode_port_bytes(rest)) {
            parsed.item = ScriptItem{ScriptItem::Kind::Port, *bytes, 0};
        } else {
            parsed.error = "@port: a broken escape in \"" + std::string(rest) + "\"";
        }
    } else if (word == "@clock") {
        if (const std::optional<int64_t> micros = parse_seconds(rest)) {
            parsed.item = ScriptItem{ScriptItem::Kind::Clock, {}, *micros};
        } else {
            parsed.error = "@clock: expected +SECONDS (a '+' and the seconds to move on), got \"" + std::string(rest) + "\"";
        }
    } else {
        parsed.error = "unknown directive \"" + std::string(line) + "\" (@@ types a line beginning with @)";
    }
    return parsed;
}

void LineSplitter::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            // The line end is stored even after an overlong line; without it the next line would
            // run on into the cut one.
            partial_length_ = 0;
        } else if (partial_length_ >= kMaxScriptLine) {
            continue;
        } else {
            ++partial_length_;
        }
        pending_ += c;
    }
}

std::optional<std::string> LineSplitter::next() {
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) {
        if (!finished_ || pending_.empty()) return std::nullopt;
        std::string last = std::move(pending_);
        // A moved-from string has no promised content, and exhausted() needs this one empty.
        pending_.clear();
        partial_length_ = 0;
        if (!last.empty() && last.back() == '\r') last.pop_back();
        return last;
    }
    std::string line = pending_.substr(0, end);
    // partial_length_ stays as it is: it counts the bytes after the last line end, which are still
    // pending.
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace sim
