/*
 * Runs a helper process that starts doors and watches them end, and gives the host the calls to
 * drive it over a socket pair. A start request travels from DoorStarter::request through
 * run_starter to start_one, which spawns the door and answers Started. Ends found by tell_ends go
 * back as Ended, and a door stays a zombie until the host's release reaches release_one. On the
 * host's side all events pass through read_event, and those a wait was not looking for are queued
 * in kept_. Once the socket is lost, fd_ is -1 and request and release send nothing.
 */
#include "sim/machine/door_starter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/base/helper_process.h"

namespace sim {

namespace {

// The first byte of each message in either direction. Started and Ended are numbered differently
// in StarterEvent::Kind, so read_event maps them instead of casting.
enum class Message : uint8_t { Start = 1, Release = 2, Started = 3, Ended = 4 };

// A door's descriptors in one message: its link end, the shared region, the exchange slot and
// the host's wake-up, its standard output.
constexpr size_t kMostFds = 5;
// The largest request the starter takes: a door's words and environment are the host's own
// environment and options, a few kilobytes; an AF_UNIX datagram is bounded by the socket's
// send buffer (about 200 KB by default) anyway.
constexpr size_t kMostRequest = 256 * 1024;
// An event: a kind, a request number, two ints.
constexpr size_t kEventSize = 1 + 8 + 4 + 4;

// These bits say which optional descriptors follow the link end and the shared region: the
// exchange slot with its wake-up, then the standard output.
constexpr uint8_t kHasExchange = 1;
constexpr uint8_t kHasStdout = 2;

// Both events share one fixed layout of kEventSize bytes. Started carries the request number, the
// pid and the errno; Ended carries 0, the pid and the wait status.
std::string encode_event(Message kind, uint64_t request, int32_t first, int32_t second) {
    std::string out(1, static_cast<char>(kind));
    put_u64(out, request);
    put_u32(out, static_cast<uint32_t>(first));
    put_u32(out, static_cast<uint32_t>(second));
    return out;
}

// A wait status as waitpid would have given it, from what waitid says.
int wait_status_of(const siginfo_t& info) {
    // Exit code 3 becomes 0x300, from which WEXITSTATUS gives 3 again.
    if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
    // The low seven bits are the signal and 0x80 marks a core dump: signal 9 gives 9, signal 11
    // with a core gives 0x8b.
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

// ---- The starter's side ----------------------------------------------------------------------

struct Child {
    pid_t pid;
    bool told = false;  // its end has gone to the host; reaped at the host's Release
};

// Takes over the received descriptors and answers with one Started whatever happens, so a host in
// wait_started is not left without a reply.
void start_one(int fd, MessageReader& in, const int* fds, size_t fd_count, std::vector<Child>& children) {
    const uint64_t number = in.number<uint64_t>();
    const uint8_t has = in.number<uint8_t>();
    ExecRequest request;
    request.limit_file_size = in.number<uint8_t>() != 0;
    request.file_size_soft = in.number<uint64_t>();
    request.file_size_hard = in.number<uint64_t>();
    request.path = in.text();
    request.dir = in.text();
    request.words = in.texts();
    request.environment = in.texts();
    // The flags and the descriptors must agree: with both bits set, 2 + 2 + 1 = 5 are expected,
    // and any other count is answered with EINVAL.
    const size_t wanted = 2 + ((has & kHasExchange) != 0 ? 2 : 0) + ((has & kHasStdout) != 0 ? 1 : 0);
    pid_t pid = -1;
    int failure = EINVAL;  // a request that does not read whole starts nothing
    if (in.ok && request.words.size() > 0 && fd_count == wanted) {
        ExecFds door;
        size_t next = 0;
        door.door_fd = fds[next++];
        door.shared_fd = fds[next++];
        if ((has & kHasExchange) != 0) {
            door.exchange_fd = fds[next++];
            door.wake_fd = fds[next++];
        }
        if ((has & kHasStdout) != 0) door.stdout_fd = fds[next++];
        pid = spawn_exec(request, exec_environment(request, door), door, failure);
        // A door whose exec failed was already reaped by spawn_exec, so only one that runs joins
        // children; its pid would otherwise be watched with no process behind it.
        if (pid < 0) failure = errno;
        else if (failure == 0) children.push_back(Child{pid});
    }
    // The door has its own copies by now. A link end kept open here would hide the door's end from
    // the host, whose socket hangs up only when the last copy is closed.
    for (size_t i = 0; i < fd_count; ++i) close(fds[i]);
    send_message(fd, encode_event(Message::Started, number, pid, failure));
}

void tell_ends(int fd, std::vector<Child>& children) {
    for (Child& child : children) {
        if (child.told) continue;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) continue;
        // With WNOHANG, waitid also returns 0 when the child still runs; the zeroed si_pid then
        // tells the two cases apart.
        if (info.si_pid != child.pid) continue;
        child.told = true;
        send_message(fd, encode_event(Message::Ended, 0, child.pid, wait_status_of(info)));
    }
}

// Only a child already told as ended is waited for, so a Release for a running or unknown pid is
// ignored and cannot hold up the loop.
void release_one(MessageReader& in, std::vector<Child>& children) {
    const pid_t pid = in.number<int32_t>();
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->pid != pid || !it->told) continue;
        wait_for_end(pid);
        children.erase(it);
        return;
    }
}

[[noreturn]] void run_starter(int fd) {
    fd = settle_helper("door-starter", fd);
    // Only its socket and the standard descriptors (the doors' standard output and error) are
    // left, and the socket is never a door's: a door holding it could speak for the starter to
    // the host.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // SIGCHLD has to be blocked to be read from the signalfd. spawn_exec puts this mask back after
    // each start, and the door's child clears it before exec.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_SETMASK, &child, nullptr);
    const int child_fd = signalfd(-1, &child, SFD_CLOEXEC);
    std::vector<Child> children;
    std::vector<char> buffer(kMostRequest);
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {child_fd, POLLIN, 0}};
        // Without a signalfd nothing wakes the poll when a door ends, so it times out every 100 ms
        // and tell_ends looks for itself. After EINTR the revents are still 0 and the pass does no
        // reading.
        if (poll(watched, child_fd >= 0 ? 2 : 1, child_fd >= 0 ? -1 : 100) < 0 && errno != EINTR) _exit(1);
        if (child_fd >= 0 && (watched[1].revents & POLLIN) != 0) {
            // Pending SIGCHLDs merge into one, so the record read here may stand for several
            // doors; tell_ends therefore asks after each child.
            signalfd_siginfo drained{};
            while (read(child_fd, &drained, sizeof drained) < 0 && errno == EINTR) {
            }
        }
        // Comes before a new request is read, and start_one sends Started before returning, so a
        // door's Ended always follows its Started.
        tell_ends(fd, children);
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        iovec part{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Received descriptors arrive close-on-exec; exec_door clears that on those the door is to
        // inherit.
        const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0);  // marrick-sim has gone
        int fds[kMostFds];
        size_t fd_count = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                // Alignment can leave room in the control buffer for more than kMostFds: five ints
                // take 20 bytes, padded to 24 where the alignment is 8, which fits a sixth. An
                // extra one is closed, not written past fds.
                if (fd_count < kMostFds) fds[fd_count++] = received;
                else close(received);
            }
        }
        MessageReader in{buffer.data(), buffer.data() + got};
        const auto kind = static_cast<Message>(in.number<uint8_t>());
        if (kind == Message::Start && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) {
            start_one(fd, in, fds, fd_count, children);
        } else {
            for (size_t i = 0; i < fd_count; ++i) close(fds[i]);
            if (kind == Message::Start) {
                // The request number lies right after the kind byte, so it survives a cut message
                // and the refusal can name its request.
                MessageReader number{buffer.data() + 1, buffer.data() + got};
                send_message(fd, encode_event(Message::Started, number.number<uint64_t>(), -1, E2BIG));
            } else if (kind == Message::Release) {
                release_one(in, children);
            }
        }
    }
}

}  // namespace

// ---- The host's side -----------------------------------------------------------------------------

DoorStarter::~DoorStarter() {
    // Closing comes first: it makes the starter's recvmsg return 0 and the starter exit, which the
    // wait below depends on.
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) wait_for_end(pid_);
}

std::optional<std::string> DoorStarter::open() {
    HelperProcess helper;
    if (auto failed = start_helper(helper, {"the door starter's socket pair: ", "the door starter cannot be made: "}, 0,
                                   [](int fd) { run_starter(fd); })) {
        return failed;
    }
    fd_ = helper.fd;
    pid_ = helper.pid;
    return std::nullopt;
}

std::optional<std::string> DoorStarter::request(const PreparedDoor& prepared, uint64_t& number) {
    if (fd_ < 0) return std::string("the door starter has ended");
    const ExecRequest& r = prepared.request;
    const ExecFds& f = prepared.fds;
    // Numbers start at 1 and one is used up even when sending fails, so no later request shares
    // it.
    number = ++last_request_;
    std::string out(1, static_cast<char>(Message::Start));
    put_u64(out, number);
    const uint8_t has = static_cast<uint8_t>((f.exchange_fd >= 0 ? kHasExchange : 0) | (f.stdout_fd >= 0 ? kHasStdout : 0));
    out += static_cast<char>(has);
    out += static_cast<char>(r.limit_file_size ? 1 : 0);
    put_u64(out, r.file_size_soft);
    put_u64(out, r.file_size_hard);
    put_text(out, r.path);
    put_text(out, r.dir);
    put_u32(out, static_cast<uint32_t>(r.words.size()));
    for (const std::string& word : r.words) put_text(out, word);
    put_u32(out, static_cast<uint32_t>(r.environment.size()));
    for (const std::string& entry : r.environment) put_text(out, entry);
    // The limit is the size of the starter's receive buffer, so a request that passes is not
    // truncated there.
    if (out.size() > kMostRequest) return "the door's command line and environment are over " + std::to_string(kMostRequest) + " bytes";

    int fds[kMostFds];
    size_t count = 0;
    // start_one takes the descriptors by position, so this order and the bits in `has` must change
    // together with it.
    fds[count++] = f.door_fd;
    fds[count++] = f.shared_fd;
    if (f.exchange_fd >= 0) {
        fds[count++] = f.exchange_fd;
        fds[count++] = f.wake_fd;
    }
    if (f.stdout_fd >= 0) fds[count++] = f.stdout_fd;
    iovec part{out.data(), out.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the final padding; the starter computes the number of descriptors from
    // it.
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    ssize_t sent;
    do {
        sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(out.size())) {
        // The text is made before lose(), whose calls may change errno. Errors other than a broken
        // connection, such as EMSGSIZE, refuse this door but keep the starter.
        const std::string error = std::string("the door starter cannot be asked: ") + std::strerror(errno);
        if (errno == EPIPE || errno == ECONNRESET) lose();
        return error;
    }
    return std::nullopt;
}

void DoorStarter::release(pid_t pid) {
    if (fd_ < 0) return;
    std::string out(1, static_cast<char>(Message::Release));
    put_u32(out, static_cast<uint32_t>(pid));
    if (!send_message(fd_, out) && (errno == EPIPE || errno == ECONNRESET)) lose();
}

// Marks the starter as gone without blocking. If it has not exited yet, pid_ is kept and the
// destructor waits for it; events in kept_ can still be taken.
void DoorStarter::lose() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        int ignored = 0;
        if (waitpid(pid_, &ignored, WNOHANG) == pid_) pid_ = -1;
    }
}

bool DoorStarter::read_event(StarterEvent& event, bool wait) {
    if (fd_ < 0) return false;
    // The spare byte exposes an overlong message, which reads as kEventSize + 1 instead of being
    // cut to a valid size. A closed socket reads as 0; both lose the starter.
    char bytes[kEventSize + 1];
    ssize_t got;
    do {
        got = recv(fd_, bytes, sizeof bytes, wait ? 0 : MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got != static_cast<ssize_t>(kEventSize)) {
        lose();
        return false;
    }
    MessageReader in{bytes, bytes + got};
    const auto kind = static_cast<Message>(in.number<uint8_t>());
    event = StarterEvent{};
    event.request = in.number<uint64_t>();
    const int32_t first = in.number<int32_t>();
    const int32_t second = in.number<int32_t>();
    if (kind == Message::Started) {
        event.kind = StarterEvent::Kind::Started;
        event.pid = first;
        event.failure = second;
    } else {
        event.kind = StarterEvent::Kind::Ended;
        event.pid = first;
        event.status = second;
    }
    return true;
}

bool DoorStarter::take(StarterEvent& event) {
    if (!kept_.empty()) {
        event = kept_.front();
        kept_.pop_front();
        return true;
    }
    return read_event(event, false);
}

// The queue is searched first, since an event read during another wait will not come from the
// socket again. Passed-over events are appended in order of arrival.
bool DoorStarter::wait_started(uint64_t number, StarterEvent& event) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->kind == StarterEvent::Kind::Started && it->request == number) {
            event = *it;
            kept_.erase(it);
            return true;
        }
    }
    while (read_event(event, true)) {
        if (event.kind == StarterEvent::Kind::Started && event.request == number) return true;
        kept_.push_back(event);
    }
    return false;
}

// The starter tells each end once, so an Ended already handed out by take will not satisfy this
// wait.
bool DoorStarter::wait_ended(pid_t pid, StarterEvent& event) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->kind == StarterEvent::Kind::Ended && it->pid == pid) {
            event = *it;
            kept_.erase(it);
            return true;
        }
    }
    while (read_event(event, true)) {
        if (event.kind == StarterEvent::Kind::Ended && event.pid == pid) return true;
        kept_.push_back(event);
    }
    return false;
}

}  // namespace sim
