// A running marrick-sim that serves telnet callers, and callers that reach it through real
// sockets on 127.0.0.1: what the telnet tests share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace telnettest {

using namespace std::chrono_literals;

// marrick-sim --listen 127.0.0.1:0 --dir DIR [--per-address 0] OPTIONS [-- DOOR ARGS] in the
// background (no limit on calls from one address unless OPTIONS set one). The port
// is any free one, learnt from the host's first line; the destructor stops the host.
class Host {
public:
    // `program`: a marrick-sim other than the build's (a copy with files of its own beside it).
    // `descriptor_limit`: the host's limit on open descriptors, soft and hard (0: the test's).
    Host(const testsupport::ScratchDir& dir, const std::vector<std::string>& options,
         const std::vector<std::string>& door = {}, const std::string& program = "", long descriptor_limit = 0);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    int port() const { return port_; }
    // With "--ssh" "127.0.0.1:0" among the options, where SSH callers come in.
    int ssh_port() const { return ssh_port_; }
    // The browser front's port, when OPTIONS gave --web.
    int web_port() const { return web_port_; }
    // The sysop's console's port, when OPTIONS gave --console.
    int console_port() const { return console_port_; }
    pid_t pid() const { return pid_; }
    // SIGTERM, then its exit status; the host's standard error is in err() after.
    int stop();
    const std::string& err() const { return err_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int ssh_port_ = 0;
    int web_port_ = 0;
    int console_port_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string err_;
    int status_ = -1;
};

// How a test caller answers the host's option requests.
enum class Answers {
    None,      // never: a raw socket, as a dumb client
    AgreeAll,  // DO to every WILL, WILL to every DO; tells its window and terminal type
    RefuseAll, // DONT to every WILL, WONT to every DO
};

class Caller {
public:
    // `from`: the loopback address it calls from (127.0.0.1 unless given).
    explicit Caller(int port, Answers answers = Answers::AgreeAll, std::string terminal = "ANSI",
                    int rows = 25, const std::string& from = "");
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void send(const std::string& bytes);
    // Waits for `text` in what the host has shown (telnet commands taken out) since the last
    // wait; fails the test after `patience`. Returns what came up to and including it.
    std::string wait_for(const std::string& text, std::chrono::milliseconds patience = 20s);
    // The same without failing: empty when `text` has not come.
    std::string read_until(const std::string& text, std::chrono::milliseconds patience = 20s);
    // Waits until the host closes the connection; false after `patience`.
    bool wait_closed(std::chrono::milliseconds patience = 20s);
    // Drops the connection at once (an abortive close: the host sees a reset or an end).
    void drop();

    // Every byte that came, exactly as sent (commands included), and the text alone.
    const std::string& raw() const { return raw_; }
    const std::string& text() const { return text_; }
    bool closed() const { return closed_; }
    // The socket, for a test that reads or writes past the caller's own pace.
    int fd() const { return fd_; }

    // Logs in: waits for each prompt, types the name and the password.
    void log_in(const std::string& name, const std::string& password);

private:
    bool pump(std::chrono::milliseconds patience);
    void parse(const std::string& bytes);
    void answer(char verb, char option);

    int fd_ = -1;
    Answers answers_;
    std::string terminal_;
    int rows_;
    std::string raw_;
    std::string text_;
    size_t seen_ = 0;  // text_ up to here was returned by wait_for
    bool closed_ = false;
    // Parser state across reads.
    enum class State { Data, Iac, Verb, Sb, SbIac } state_ = State::Data;
    char verb_ = 0;
    std::string sb_;
};

// Waits until `done` holds (a line in the host's files, a file there), looking every 20 ms, for
// at most `patience`; whether it came. What the host writes to its files has no event a test can
// wait on, so this is the one place that looks again and again.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience = 30s);

// A host with --web needs the browser terminal's page built beside marrick-sim (xterm.js comes
// from npm): the tests that start one are skipped without it, with kNoWebPage as the reason, as
// the browser's are without Chromium.
bool web_page_missing();
inline constexpr char kNoWebPage[] =
    "the browser terminal's page is not built: web/node_modules is missing (scripts/install-deps)";

// The machine time of each activity-log line holding `what`, in seconds since the day began,
// earliest first.
std::vector<int> times_of(const std::string& log, const std::string& what);

// A node directory with the real door's configuration and a user who may log in.
void set_up_node(const testsupport::ScratchDir& dir);
// "Caller 01", "Caller 02", ...: the names of add_callers.
std::string caller_name(int index);
// Accounts for `count` callers with one password, filed at once: one hash made by `user add`
// serves them all, as hashing each would cost a process and tens of milliseconds.
void add_callers(const testsupport::ScratchDir& dir, int count, const std::string& password);
// `marrick-sim user add NAME` with `password` on standard input.
void add_account(const testsupport::ScratchDir& dir, const std::string& name, const std::string& password);

// A node with the real door and Jo Caller (password secret99) on its books: where a call starts.
struct Node : testsupport::ScratchDir {
    Node() {
        set_up_node(*this);
        add_account(*this, "Jo Caller", "secret99");
    }
};

// The door's menu prompt, and the host's last line to a caller.
inline const std::string kMenuPrompt = "Enter Option: ";
inline const std::string kGoodbye = "Goodbye from Marrick BBS.\r\n";

}  // namespace telnettest
