/*
 * Runs a program on a pseudo-terminal and keeps two growing logs of what it sends: the terminal's
 * bytes and standard error's. The constructor opens the terminal, notes its mode and starts the
 * program through spawn_process. The waiting methods all go through read_available, which adds to
 * the logs, and then look for their text or for the program's end. Separately, shown_screen hands
 * a stream of bytes to a Python terminal emulator and parses its printed answer into rows, colours
 * and cursor.
 */
#include "pty_process.h"

#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "run_process.h"

namespace testsupport {

// The mode is read before the spawn, so it is the terminal's state before the program could change
// it. The child must not hold the master or the reading end of the error pipe, so both go into
// plan.close.
PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    tcgetattr(slave_, &mode_at_start_);
    int err_pipe[2];
    if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    SpawnPlan plan;
    plan.in = slave_;
    plan.out = slave_;
    plan.err = err_pipe[1];
    plan.close = {master_, err_pipe[0]};
    plan.environment = environment;
    plan.own_terminal = true;
    pid_ = spawn_process(program, args, plan);
    // With the parent's copy of the writing end closed, the pipe reaches its end once the child's
    // side has closed it.
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
    // Both descriptors must be non-blocking: read_available reads each until nothing is left, and
    // a blocking read would hang there when only the other one had data.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
}

// A program whose exit was never collected is killed and then reaped, so a test that stops midway
// leaves neither a running process nor a zombie.
PtyProcess::~PtyProcess() {
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, err_fd_}) {
        if (fd >= 0) close(fd);
    }
}

// A write to a terminal may take only part of the bytes, so the loop goes on from the first byte
// not yet taken.
void PtyProcess::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void PtyProcess::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

// Waits up to timeout_ms for either descriptor to have something, then drains both into their
// logs. On a timeout the logs stay as they were; a timeout of 0 takes only what is already there.
void PtyProcess::read_available(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        screen_.append(buffer, static_cast<size_t>(n));
    }
    for (;;) {
        const ssize_t n = read(err_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        err_.append(buffer, static_cast<size_t>(n));
    }
}

// Looks through the log before it looks at the clock, so text that has already arrived counts even
// with no time left. Passing the log's size before a key is typed as `from` shuts out older
// output: with 300, a match must begin at byte 300 or later.
bool PtyProcess::wait_for(const std::string& text, double seconds, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (screen_.size() < from || screen_.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Short slices of 50 ms bring the loop back to its deadline even when the program is
        // silent.
        read_available(50);
    }
    return true;
}

bool PtyProcess::wait_for_err(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (err_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        read_available(50);
    }
    return true;
}

int PtyProcess::wait_exit(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // An exit status once collected is kept in status_, so a later call returns it without waiting
    // again for a process that is already reaped.
    while (status_ < 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A program ended by SIGTERM (15) gives 143, while one that calls exit(3) gives 3.
            status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = -1;
            return -1;
        }
        // Reading while waiting keeps the program from blocking on a full terminal or pipe, which
        // would stop it from ever ending.
        read_available(20);
    }
    // Picks up what the program wrote between the last read and its end.
    read_available(0);
    return status_;
}

// Asks through the slave side, which this object holds open, so it also works after the program
// has exited.
termios PtyProcess::mode_now() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
}

namespace {

// Reads the bytes on standard input; prints the cursor, the region, the erases' backgrounds, then
// each row as three lines: its text, its foreground letters, its background letters.
constexpr char kEmulator[] = R"(
import sys, pyte
sys.stdout.reconfigure(encoding="utf-8")
rows, columns = int(sys.argv[1]), int(sys.argv[2])
letters = {"default": ".", "black": "k", "red": "r", "green": "g", "brown": "y",
           "blue": "b", "magenta": "m", "cyan": "c", "white": "w"}
erases = []
class Watched(pyte.Screen):
    def erase_in_display(self, how=0, *args, **kwargs):
        erases.append(letters.get(self.cursor.attrs.bg, "?"))
        super().erase_in_display(how, *args, **kwargs)
    # ESC [ r (no parameters) is the whole screen, as on the terminals it stands for: this
    # emulator reads the missing top as 0 and keeps the bottom it had.
    def set_margins(self, top=None, bottom=None, *args, **kwargs):
        if not top and bottom is None:
            top = None
        super().set_margins(top, bottom, *args, **kwargs)
screen = Watched(columns, rows)
pyte.ByteStream(screen).feed(sys.stdin.buffer.read())
c = screen.cursor
print(c.y, c.x, letters.get(c.attrs.fg, "?"), letters.get(c.attrs.bg, "?"))
m = screen.margins
print(-1 if m is None else m.top, -1 if m is None else m.bottom)
print("".join(erases) or "-")
for y in range(rows):
    line = screen.buffer[y]
    print("".join(line[x].data or " " for x in range(columns)))
    print("".join(letters.get(line[x].fg, "?") for x in range(columns)))
    print("".join(letters.get(line[x].bg, "?") for x in range(columns)))
)";

}  // namespace

// The emulator's answer is two lines of cursor and region, one of erases, then three lines for
// each row, so 24 rows make 72 lines. The reading here must keep the order in which the script
// prints.
ShownScreen shown_screen(const std::string& bytes, int rows, int columns) {
    ShownScreen shown;
    // Debian's own interpreter, where its python3-pyte lives.
    const ProcessResult r = run_process("/usr/bin/python3", {"-c", kEmulator, std::to_string(rows),
                                                             std::to_string(columns)},
                                        bytes, 60);
    if (r.exit_code != 0) {
        shown.error = "the terminal emulator (python3-pyte) failed: " + r.err;
        return shown;
    }
    std::istringstream lines(r.out);
    std::string erases;
    lines >> shown.cursor_row >> shown.cursor_column >> shown.cursor_foreground >> shown.cursor_background >>
        shown.region_top >> shown.region_bottom >> erases;
    // The script prints "-" for no erases, because an empty line would be skipped by >> and the
    // first row's text taken in its place.
    if (erases != "-") shown.erase_backgrounds = erases;
    // The >> above stops before the line break; without this the first getline would return an
    // empty text and shift every row by one line.
    lines.ignore(1);
    for (int y = 0; y < rows; ++y) {
        std::string text, foreground, background;
        std::getline(lines, text);
        std::getline(lines, foreground);
        std::getline(lines, background);
        shown.rows.push_back(text);
        shown.foreground.push_back(foreground);
        shown.background.push_back(background);
    }
    // A getline that finds nothing puts the stream into a failed state that lasts, so one check
    // after the loop covers the header and all the rows.
    if (!lines) shown.error = "the terminal emulator's answer was cut short: " + r.out;
    return shown;
}

// Compares field by field, so the line speeds play no part in the answer.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testsupport
