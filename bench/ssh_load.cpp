// A load client for marrick-sim's SSH front: N callers at once, each logging in as "Load NN" by
// password or by a key file (libssh's client side), asking for a terminal and a shell, then the
// calls of load_calls.h; and logins alone (the key exchange and the authentication, then a
// hang-up), which no session's door start hides.
//
//   ssh_load PORT CALLERS sessions|redeem|logins COUNT PASSWORD|--key=FILE [BASE]
#include <libssh/libssh.h>

#include "load_calls.h"

namespace {

const std::string kKeyFlag = "--key=";

// The caller's own key, read once per caller: libssh's keys are not shared across threads.
class Key {
public:
    explicit Key(const std::string& path) {
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key_) != SSH_OK) key_ = nullptr;
    }
    ~Key() { ssh_key_free(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ssh_key get() const { return key_; }

private:
    ssh_key key_ = nullptr;
};

class Line {
public:
    Line() = default;
    ~Line() {
        if (channel_ != nullptr) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
        }
        if (session_ != nullptr) {
            ssh_disconnect(session_);
            ssh_free(session_);
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The key exchange and the login: a password, or the key when there is one.
    bool log_in(int port, const std::string& name, const std::string& password, const Key* key) {
        session_ = ssh_new();
        if (session_ == nullptr) return false;
        const unsigned int port_number = static_cast<unsigned int>(port);
        const int no = 0;
        const int yes = 1;
        const long patience = load::kPatience.count();
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port_number);
        ssh_options_set(session_, SSH_OPTIONS_USER, name.c_str());
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &patience);
        // Each key goes out as it is typed, as telnet_load's do (and as a terminal's ssh sends them).
        ssh_options_set(session_, SSH_OPTIONS_NODELAY, &yes);
        // Nothing of the user's own SSH setup: the host's key is a fresh one of the bench's.
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        if (ssh_connect(session_) != SSH_OK) return false;
        const int result = key != nullptr ? ssh_userauth_publickey(session_, nullptr, key->get())
                                          : ssh_userauth_password(session_, nullptr, password.c_str());
        return result == SSH_AUTH_SUCCESS;
    }

    // The terminal the host asks for (an ANSI one, which gets the door's bytes raw, as the
    // telnet load client's does), the shell, and the door's menu.
    bool open_terminal() {
        channel_ = ssh_channel_new(session_);
        ok_ = channel_ != nullptr && ssh_channel_open_session(channel_) == SSH_OK &&
              ssh_channel_request_pty_size(channel_, "ansi", 80, 24) == SSH_OK &&
              ssh_channel_request_shell(channel_) == SSH_OK;
        return ok_ && wait_for("Enter Option: ");
    }

    bool ok() const { return ok_; }
    void send_line(const std::string& text) {
        const std::string line = text + "\r";
        if (ssh_channel_write(channel_, line.data(), static_cast<uint32_t>(line.size())) !=
            static_cast<int>(line.size())) {
            ok_ = false;
        }
    }
    bool wait_for(const std::string& text) {
        const load::Clock::time_point deadline = load::Clock::now() + load::kPatience;
        for (;;) {
            if (load::take_through(seen_, text)) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - load::Clock::now()).count();
            if (left <= 0 || !ok_) return ok_ = false;
            char buffer[8192];
            const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, static_cast<int>(left));
            if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_) != 0)) return ok_ = false;
            seen_.append(buffer, static_cast<size_t>(n));
        }
    }
    bool wait_closed() {
        char buffer[8192];
        const load::Clock::time_point deadline = load::Clock::now() + load::kPatience;
        while (load::Clock::now() < deadline) {
            const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, 1000);
            if (n < 0 || ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0) return true;
        }
        return false;
    }

private:
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    bool ok_ = false;
    std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
    load::Plan plan;
    if (!load::parse(argc, argv, "ssh_load", true, plan)) return 2;
    const bool by_key = plan.secret.compare(0, kKeyFlag.size(), kKeyFlag) == 0;
    const std::string key_path = by_key ? plan.secret.substr(kKeyFlag.size()) : std::string();
    if (by_key && Key(key_path).get() == nullptr) {
        std::fprintf(stderr, "ssh_load: %s cannot be read as a private key\n", key_path.c_str());
        return 2;
    }
    ssh_init();
    const auto log_in = [&](Line& line, int caller) {
        if (!by_key) return line.log_in(plan.port, load::name_of(caller), plan.secret, nullptr);
        const Key key(key_path);
        return line.log_in(plan.port, load::name_of(caller), std::string(), &key);
    };
    const int status = load::run(
        plan,
        [&](int caller) {
            auto line = std::make_unique<Line>();
            if (log_in(*line, caller)) line->open_terminal();
            return line;
        },
        [&](int caller) {
            Line line;
            return log_in(line, caller);
        });
    ssh_finalize();
    return status;
}
