/*
 * Builds a caller's line from single bytes, giving back the echo for the screen and each finished
 * line.
 */
#include "sim/line_editor.h"

namespace sim {

void LineEditor::feed(uint8_t byte, std::string& echo, std::vector<std::string>& lines) {
    const bool was_after_cr = after_cr_;
    after_cr_ = false;
    if (byte == '\r' || byte == '\n') {
        // CR LF ends one line, not two: an LF straight after a CR is dropped.
        if (byte == '\n' && was_after_cr) return;
        after_cr_ = byte == '\r';
        echo += "\r\n";
        lines.push_back(line_);
        line_.clear();
        return;
    }
    if (byte == 8 || byte == 127) {
        if (!line_.empty()) {
            line_.pop_back();
            echo += "\b \b";
        }
        return;
    }
    if (byte < 32 || line_.size() >= kMaxTypedLine) return;
    line_ += static_cast<char>(byte);
    echo += static_cast<char>(byte);
}

}  // namespace sim
