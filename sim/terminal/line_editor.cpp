#include "sim/terminal/line_editor.h"

namespace sim {

bool LineEditor::feed(uint8_t byte, std::string& echo, std::vector<std::string>& lines) {
    const bool was_after_cr = after_cr_;
    after_cr_ = false;
    if (byte == '\r' || byte == '\n') {
        if (byte == '\n' && was_after_cr) return false;
        after_cr_ = byte == '\r';
        echo += "\r\n";
        lines.push_back(line_);
        line_.clear();
        last_line_lost_ = lost_;
        lost_ = false;
        return true;
    }
    if (byte == 8 || byte == 127) {
        if (line_.empty()) return false;
        line_.pop_back();
        if (!hidden_) echo += "\b \b";
        return true;
    }
    if (byte < 32 || line_.size() >= kMaxTypedLine) {
        // A NUL is what a terminal sends after CR and what a keep-alive of its own may be:
        // nothing was typed.
        if (byte != 0) lost_ = true;
        return false;
    }
    line_ += static_cast<char>(byte);
    if (!hidden_) echo += static_cast<char>(byte);
    return true;
}

}  // namespace sim
