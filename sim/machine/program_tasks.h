// Programs that a door starts on its node (kernel services 15, 19, 22, 24 and 21): the command
// text turned into a program and its arguments, and the captured standard output of a program
// started by service 22. The kernel's bookkeeping of who started what is the machine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The longest command text the kernel takes: a DOS command line's 127 characters.
constexpr size_t kMaxCommandText = 127;
// The environment variable in which a started program finds the start value (CX of service 15
// or 22), in decimal.
constexpr const char* kStartValueVariable = "MARRICK_START_VALUE";

struct ProgramCommand {
    std::string program;
    std::vector<std::string> args;
};

// The words of a command text, split at blanks (32 and 9): the program and its arguments. No
// shell sees the text, so nothing in it is more than a word. The reason when the kernel does not
// take it: longer than kMaxCommandText, or no program named.
std::optional<std::string> parse_command_text(std::string_view text, ProgramCommand& command);

// Where the program is found: a name with a '/' as it is; a bare name in the node's directory
// (its letters compared without regard to case, as DOS names are), as "./NAME"; otherwise as
// given, for the search path.
std::string find_program(const std::string& dir, const std::string& program);

// The standard output of a captured program: a pipe read without waiting, and what has come
// out of it but not yet gone to the door.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : fd_(fd) {}
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Reads what the pipe has now; the bytes waiting afterwards.
    size_t poll();
    // Up to `most` waiting bytes, left waiting until taken.
    std::string_view peek(size_t most) const;
    void take(size_t count);

private:
    int fd_;
    std::string pending_;
};

}  // namespace sim
