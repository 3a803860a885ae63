/*
 * Splits a command text into a program and its arguments, looks the program up in a directory, and
 * buffers a running program's output. The two lookup steps keep no state between calls.
 * CapturedOutput owns its descriptor: poll moves bytes from it into a buffer, peek shows them and
 * take drops them. Bytes still buffered when the descriptor closes stay available to peek and
 * take.
 */
#include "sim/machine/program_tasks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool same_dos_name(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

// A pipe holds 64 KiB; what one poll takes is bounded so that a program that writes without
// end cannot make the host hold more than its door reads.
constexpr size_t kMostPending = 1 << 20;

}  // namespace

std::optional<std::string> parse_command_text(std::string_view text, ProgramCommand& command) {
    if (text.size() > kMaxCommandText) {
        return "the command text has " + std::to_string(text.size()) + " characters; the kernel takes " +
               std::to_string(kMaxCommandText);
    }
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        // A run of blanks adds no empty word: "  RUN  /A " gives "RUN" and "/A".
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    if (words.empty()) return "the command text names no program";
    // Reached only once the text is accepted, so a refused text leaves `command` as it was.
    command.program = std::move(words.front());
    command.args.assign(words.begin() + 1, words.end());
    return std::nullopt;
}

std::string find_program(const std::string& dir, const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return program;
    std::string found;
    while (const dirent* entry = readdir(listing)) {
        if (!same_dos_name(program, entry->d_name)) continue;
        struct stat status {};
        const std::string path = dir + "/" + entry->d_name;
        // A directory of the same name is passed over, and the search goes on.
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            found = std::string("./") + entry->d_name;
            if (program == entry->d_name) break;  // the exact name wins over another case
        }
    }
    closedir(listing);
    return found.empty() ? program : found;
}

CapturedOutput::~CapturedOutput() {
    if (fd_ >= 0) close(fd_);
}

size_t CapturedOutput::poll() {
    char buffer[16384];
    // The bound is tested before each read, so the buffer can pass it by up to 16383 bytes.
    while (fd_ >= 0 && pending_.size() < kMostPending) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Empty for now but still open at the writing end: the descriptor is kept for the next
        // poll.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close(fd_);  // the end of the output, or a pipe that cannot be read
        // Ends the loop and keeps the destructor from closing the number again.
        fd_ = -1;
    }
    return pending_.size();
}

std::string_view CapturedOutput::peek(size_t most) const {
    // The view points into pending_, so the next poll or take may invalidate it.
    return std::string_view(pending_).substr(0, most);
}

void CapturedOutput::take(size_t count) { pending_.erase(0, count); }

}  // namespace sim
