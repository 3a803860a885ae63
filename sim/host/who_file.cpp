/*
 * Turns a board of callers into tab-separated text and back, keeps that text on disk from a
 * background thread, and prints it for a command run in another process. On the host's side post()
 * leaves a board in a one-place slot, and run() takes it and writes it with the lock released. The
 * slot, the two flags and the last error are shared under one mutex, with one condition variable
 * for both directions. On the reader's side run_who() loads and parses the text, checks that the
 * process named in it still lives, and only then formats the listing.
 */
#include "sim/host/who_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/base/private_files.h"
#include "sim/machine/machine_clock.h"
#include "sim/base/number_text.h"
#include "sim/host/options.h"

namespace sim {

namespace {

constexpr const char* kHeading = "marrick-sim who";

// Empty fields are kept, so a node line that ends in a tab still counts its empty name. An empty
// line gives one empty field, which is why callers may look at f[0] unchecked.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

std::string stamp(int64_t micros) {
    const CivilTime t = micros_to_civil(micros);
    // Any int's year (11 characters at most), five two-digit fields, their separators, the zero.
    char text[38];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Takes only the 19-character form that stamp() writes for a four-digit year. The blank at index
// 10 becomes the 'T' that is passed on to parse_clock_text.
std::optional<int64_t> parse_stamp(const std::string& text) {
    if (text.size() != 19 || text[10] != ' ') return std::nullopt;
    std::string iso = text;
    iso[10] = 'T';
    return parse_clock_text(iso);
}

// A field never holds the file's separators, whatever a name held.
std::string field(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does, under
// another user. Zero and negative numbers are ruled out first because kill() takes them as process
// groups.
bool process_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::string who_path_for(const std::string& dir) {
    return dir.empty() || dir.back() == '/' ? dir + "who.txt" : dir + "/who.txt";
}

std::string format_who_file(const WhoBoard& board) {
    std::string text = std::string(kHeading) + "\n";
    text += "host\t" + std::to_string(board.host_pid) + "\t" + field(board.listen) + "\t" + std::to_string(board.node_count) +
            "\n";
    for (const WhoEntry& e : board.entries) {
        // The stamp holds whole seconds, so a time read back has lost its fraction. The free-text
        // fields go through field(), or a tab in a name would change the field count the parser
        // goes by.
        text += "node\t" + std::to_string(e.node) + "\t" + (e.in_door ? "door" : "login") + "\t" +
                stamp(e.since_micros) + "\t" + field(e.from) + "\t" + field(e.front) + "\t" + field(e.name) + "\n";
    }
    return text;
}

// Nothing returned means success. The board is emptied first and filled as lines are read, so
// after an error it may hold part of the file.
std::optional<std::string> parse_who_file(const std::string& text, WhoBoard& board) {
    board = WhoBoard{};
    size_t at = 0;
    int line_number = 0;
    bool headed = false;
    bool hosted = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without its newline is still read; `at` then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        const std::string where = "line " + std::to_string(line_number);
        if (!headed) {
            if (line != kHeading) return where + ": not a who file";
            headed = true;
            continue;
        }
        const std::vector<std::string> f = split_tabs(line);
        if (f[0] == "host" && f.size() == 4) {
            const std::optional<int64_t> pid = parse_number(f[1]);
            const std::optional<int64_t> nodes = parse_number(f[3]);
            if (!pid || !nodes) return where + ": bad host line";
            board.host_pid = static_cast<pid_t>(*pid);
            board.listen = f[2];
            board.node_count = static_cast<int>(*nodes);
            hosted = true;
        } else if (f[0] == "node" && (f.size() == 6 || f.size() == 7)) {
            WhoEntry e;
            const std::optional<int64_t> node = parse_number(f[1]);
            const std::optional<int64_t> since = parse_stamp(f[3]);
            if (!node || !since || (f[2] != "door" && f[2] != "login")) return where + ": bad node line";
            e.node = static_cast<int>(*node);
            e.in_door = f[2] == "door";
            e.since_micros = *since;
            e.from = f[4];
            e.front = f.size() == 7 ? f[5] : "";
            // The name is last in both forms: f[5] of six fields, f[6] of seven.
            e.name = f.back();
            board.entries.push_back(std::move(e));
        } else {
            return where + ": not a host or node line";
        }
    }
    // An empty text ends up here too, as the loop never runs for it.
    if (!hosted) return "no host line";
    return std::nullopt;
}

std::optional<std::string> write_who_file(const std::string& path, const WhoBoard& board) {
    const std::string text = format_who_file(board);
    // Who calls from where is for the sysop, not for every account of the machine.
    return write_private_file(path, text);
}

// The thread starts running here, so thread_ must stay the last member declared: run() uses the
// mutex, the slot and the flags at once.
WhoWriter::WhoWriter(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}

WhoWriter::~WhoWriter() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    // The join comes before the unlink, since a write still under way would put the file back
    // after its removal.
    thread_.join();
    unlink(path_.c_str());
}

void WhoWriter::post(const WhoBoard& board) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Overwrites a board not yet taken. If 2 and 3 are posted while 1 is being written, 2 is
        // dropped and 3 is written next.
        next_ = board;
    }
    changed_.notify_all();
}

std::optional<std::string> WhoWriter::take_error() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::optional<std::string> error = std::move(error_);
    // A moved-from optional still counts as holding a value, so without the reset the next call
    // would report an empty error.
    error_.reset();
    return error;
}

void WhoWriter::flush() {
    std::unique_lock<std::mutex> hold(mutex_);
    // Both tests are needed: the slot is already empty while run() is still writing the board it
    // took from it.
    changed_.wait(hold, [this] { return !next_ && !writing_; });
}

void WhoWriter::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return next_ || ending_; });
        // The slot is looked at before the end is accepted, so a board posted just before
        // destruction is still written.
        if (!next_) return;  // ending, with everything written
        const WhoBoard board = std::move(*next_);
        next_.reset();
        writing_ = true;
        // Released for the disk write, so that post() and take_error() don't wait for it. writing_
        // tells flush() about the board in hand meanwhile.
        hold.unlock();
        std::optional<std::string> error = write_who_file(path_, board);
        hold.lock();
        writing_ = false;
        // A later write that succeeds leaves an earlier error in place until take_error() collects
        // it.
        if (error) error_ = std::move(error);
        // Wakes flush(), which waits on the same condition variable.
        changed_.notify_all();
    }
}

std::string format_who_listing(const WhoBoard& board) {
    std::string text = "Marrick BBS on " + board.listen + ": ";
    if (board.entries.empty()) {
        text += "no callers, " + std::to_string(board.node_count) + " nodes free\n";
        return text;
    }
    text += std::to_string(board.entries.size()) + " of " + std::to_string(board.node_count) + " nodes in use\n";
    // Starts at the width of the heading "from" and grows to the longest address, so heading and
    // rows line up.
    size_t from_width = 4;
    for (const WhoEntry& e : board.entries) from_width = std::max(from_width, e.from.size());
    char line[256];
    std::snprintf(line, sizeof line, "node  %-19s  %-*s  %-6s  user\n", "since", static_cast<int>(from_width), "from",
                  "front");
    text += line;
    // Sorted in a copy, as the board is const and a parsed one keeps the order of the file's
    // lines.
    std::vector<WhoEntry> sorted = board.entries;
    std::sort(sorted.begin(), sorted.end(), [](const WhoEntry& a, const WhoEntry& b) { return a.node < b.node; });
    for (const WhoEntry& e : sorted) {
        std::snprintf(line, sizeof line, "%4d  %s  %-*s  %-6s  %s\n", e.node, stamp(e.since_micros).c_str(),
                      static_cast<int>(from_width), e.from.c_str(), e.front.empty() ? "-" : e.front.c_str(),
                      e.in_door ? e.name.c_str() : "(logging in)");
        text += line;
    }
    return text;
}

int run_who(const std::string& dir) {
    const std::string path = who_path_for(dir);
    std::FILE* in = std::fopen(path.c_str(), "re");
    if (in == nullptr) {
        std::fprintf(stderr, "marrick-sim: no host is running on %s\n", dir.c_str());
        return 1;
    }
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    std::fclose(in);
    WhoBoard board;
    if (auto error = parse_who_file(text, board)) {
        std::fprintf(stderr, "marrick-sim: %s: %s\n", path.c_str(), error->c_str());
        return kExitCannotRun;
    }
    // A host that was killed never ran the writer's destructor, so its file can outlive it; the
    // process id tells the two cases apart.
    if (!process_alive(board.host_pid)) {
        std::fprintf(stderr, "marrick-sim: no host is running on %s (the host %d that wrote %s is gone)\n", dir.c_str(),
                     static_cast<int>(board.host_pid), path.c_str());
        return 1;
    }
    const std::string listing = format_who_listing(board);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return 0;
}

}  // namespace sim
