// The scripted caller (--input FILE, or - for standard input): it types each line of the script
// when the door waits for one, carries out directives as soon as the script reaches them, and
// hangs up when the door waits and the script has nothing left.
#pragma once

#include <optional>
#include <string>

#include "sim/machine/caller.h"
#include "sim/fronts/script.h"

namespace sim {

class ScriptCaller : public Caller {
public:
    // Reads the script from `fd` (closed at the end when `owns_fd`).
    ScriptCaller(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}
    ~ScriptCaller() override;
    ScriptCaller(const ScriptCaller&) = delete;
    ScriptCaller& operator=(const ScriptCaller&) = delete;

    // Read on only when the script has nothing in hand: a script is taken in as the door goes
    // through it, so an endless one (a producer on standard input) does not pile up in memory.
    int input_fd() const override {
        return gone_ || eof_ || current_ || splitter_.has_line() ? -1 : fd_;
    }
    void read_input(CallerLine& line) override;
    bool step(CallerLine& line) override;
    bool gone() const override { return gone_; }

    // For tests: script bytes without a descriptor.
    void feed(const std::string& bytes) { splitter_.feed(bytes); }
    void finish() {
        splitter_.finish();
        eof_ = true;
    }

private:
    void type(CallerLine& line, const std::string& text);

    int fd_;
    bool owns_fd_;
    bool eof_ = false;
    bool gone_ = false;
    LineSplitter splitter_;
    std::optional<ScriptItem> current_;
    int line_number_ = 0;
};

}  // namespace sim
