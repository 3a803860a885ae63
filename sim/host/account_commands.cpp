/*
 * Carries out the `user` commands that set passwords and keep the lists of SSH keys and console
 * sysops, each returning the process's exit code. A command loads the files it judges by, turns
 * down a request that does not fit them, and writes as its last step before telling the sysop.
 * Changes to keys and sysops hold the password file's lock from the first read of the files to the
 * write. The password commands check first, then prompt, and leave the last word on a taken name
 * to change_password. Lists go to standard output, all other messages to stderr.
 */
#include "sim/host/account_commands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/host/console_accounts.h"
#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/host/ssh_key_file.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

// For a request turned down on its merits: an unknown name, an unfit password, a key already held.
// Commands return its 1 as their exit code; new_password uses it for the message alone.
int refused(const std::string& why) {
    std::fprintf(stderr, "marrick-sim: %s\n", why.c_str());
    return 1;
}

// For a failure that is not the request's: a file that cannot be read or written, a lock not
// taken, a hash not made.
int cannot_run(const std::string& why) {
    std::fprintf(stderr, "marrick-sim: %s\n", why.c_str());
    return kExitCannotRun;
}

// The terminal's settings while its echo is off, for the signal handler to put back: a sysop
// who presses Ctrl-C at the prompt keeps a terminal that echoes.
termios g_saved_terminal;
// Raised only in read_hidden, which runs after new_password has filled g_saved_terminal, so the
// handler does not put back settings that were never read.
volatile sig_atomic_t g_echo_off = 0;

// The default action is put back and the signal raised again, so that the process ends by the
// signal itself and its parent can tell that from an ordinary exit. The raised signal stays
// blocked until this handler returns.
void restore_and_reraise(int signal_number) {
    if (g_echo_off != 0) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// One line from standard input, its line end dropped; nothing at the end of the input.
std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
        char c;
        // One byte at a time, so that nothing after the newline is taken: what follows stays in
        // the input for the next reader.
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Only an end or error before the first byte gives nothing. An empty line comes back
            // as an empty string, and a last line without a newline still counts.
            if (line.empty()) return std::nullopt;
            break;
        }
        if (c == '\n') break;
        line += c;
        if (line.size() > 4 * kMaxPasswordLength) break;  // no one types this much; password_problem says so
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Echo goes off before the prompt shows, so that nothing typed as soon as it shows is echoed.
std::optional<std::string> read_hidden(const char* prompt) {
    // Starts from the saved settings and clears ECHO alone, so line editing and Ctrl-C work at the
    // prompt as they did before.
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // Raised before echo goes off, and lowered only after it is back: a signal in between at worst
    // restores settings already in force. The other order could leave the terminal without echo.
    g_echo_off = 1;
    // TCSAFLUSH also drops what was typed but not yet read, so stray keys from before the prompt
    // do not become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::optional<std::string> line = read_line();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    g_echo_off = 0;
    // The Enter that ended the line was not echoed, so the cursor is still on the prompt's line.
    std::fputs("\n", stderr);
    return line;
}

// The new password: typed twice on a terminal, or one line of standard input (for scripts).
// The reason on stderr and nothing when there is none to use.
std::optional<std::string> new_password(const std::string& name) {
    // The tcgetattr here also saves the settings that read_hidden and the signal handler put back.
    // A terminal whose settings cannot be read is treated like a pipe: one line, no prompt and no
    // second typing.
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) {
        std::optional<std::string> line = read_line();
        if (!line) {
            refused("no password on standard input");
            return std::nullopt;
        }
        if (auto problem = password_problem(*line)) {
            wipe(*line);
            refused(*problem);
            return std::nullopt;
        }
        return line;
    }
    // The earlier actions are kept and put back after the prompts, so that hashing and the file's
    // write meet these signals as the process did before.
    struct sigaction handler {}, old_int {}, old_term {}, old_quit {};
    handler.sa_handler = restore_and_reraise;
    sigaction(SIGINT, &handler, &old_int);
    sigaction(SIGTERM, &handler, &old_term);
    sigaction(SIGQUIT, &handler, &old_quit);
    const std::string first_prompt = "New password for " + name + ": ";
    std::optional<std::string> first = read_hidden(first_prompt.c_str());
    std::optional<std::string> again;
    // Not asked when the first is already unfit. `again` then stays empty, and the checks below
    // must name the first one's problem before they compare the two.
    if (first && !password_problem(*first)) again = read_hidden("The same password again: ");
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    std::optional<std::string> result;
    if (!first) {
        refused("no password typed");
    } else if (auto problem = password_problem(*first)) {
        refused(*problem);
    } else if (!again || *again != *first) {
        refused("the two passwords differ; nothing changed");
    } else {
        result = *first;
    }
    // Both typed copies are wiped whichever way the checks went; the copy in `result` is left for
    // store to wipe.
    if (first) wipe(*first);
    if (again) wipe(*again);
    return result;
}

// `name` is the account's name as filed, which may differ in case from what the sysop typed.
int store(const AccountCommand& command, const std::string& name, PasswordChange mode) {
    const std::string path = password_path_for(command.users);
    std::string password;
    {
        std::optional<std::string> typed = new_password(name);
        // new_password has already printed the reason, so only the exit code is left to give.
        if (!typed) return 1;
        password = std::move(*typed);
    }
    std::string hash;
    const std::optional<std::string> unhashed = hash_password(password, hash);
    // Wiped before the hash's outcome is looked at, so that the plain password goes on the failing
    // path too.
    wipe(password);
    if (unhashed) return cannot_run(*unhashed);
    PasswordChangeResult result = PasswordChangeResult::Done;
    // The caller's check was made before the sysop began typing, and another command may have
    // added the name since: NameTaken reports that here.
    if (auto error = change_password(path, name, hash, mode, result)) return cannot_run(*error);
    if (result == PasswordChangeResult::NameTaken) {
        return refused(name + " already has an account; `user passwd` changes its password");
    }
    std::fprintf(stderr, "marrick-sim: %s for %s stored in %s\n",
                 mode == PasswordChange::Add ? "the new account's password" : "the password", name.c_str(),
                 path.c_str());
    return 0;
}

// The account's name as filed (its record's spelling, else the password file's) in `name`, or
// nothing when the command's name has no account; the reason when a file could not be read.
std::optional<std::string> account_named(const AccountCommand& command, std::optional<std::string>& name) {
    name.reset();
    UserFile users;
    if (auto problem = load_user_file(command.users, users)) return "bad user file: " + *problem;
    const int index = find_user(users, command.name);
    // The record's spelling wins: with `Ann` in the user file and `ANN` in the password file the
    // name is `Ann`, and the password file is not read.
    if (index >= 0) {
        name = text_field(users.records[static_cast<size_t>(index)].data() + contract::user_record::kUserName,
                          contract::user_record::kUserNameSize);
        return std::nullopt;
    }
    // run_user_add writes a password entry and no user record, so an account it has just made is
    // found here.
    std::vector<PasswordEntry> entries;
    if (auto problem = load_password_file(password_path_for(command.users), entries)) return problem;
    for (const PasswordEntry& e : entries) {
        if (names_equal_folded(e.name, command.name)) {
            name = e.name;
            break;
        }
    }
    return std::nullopt;
}

// One key line from standard input: read no further than a line past the bound can be, so that
// the refusal can say how long it was without the command holding a file of any size.
std::optional<std::string> read_key_line() {
    std::string text;
    char chunk[512];
    for (;;) {
        // Reads on past a newline, so that a second line stays in `text` and reaches
        // parse_ssh_key_line instead of being dropped unseen.
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        // Looked at after each chunk, so `text` holds at most 4 * kMaxSshKeyLine + 512 bytes.
        if (text.size() > 4 * kMaxSshKeyLine) break;
    }
    // A blank line after the key is no second key.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Both files are checked before the password is asked for, so that a taken name is refused before
// anything is typed. The name is stored as typed, there being no filed spelling yet.
int run_user_add(const AccountCommand& command) {
    if (auto problem = new_user_name_problem(command.name)) return refused(*problem);
    UserFile users;
    if (auto error = load_user_file(command.users, users)) return cannot_run("bad user file: " + *error);
    std::vector<PasswordEntry> entries;
    const std::string path = password_path_for(command.users);
    if (auto error = load_password_file(path, entries)) return cannot_run(*error);
    // A record or a password entry alone is enough to take the name, and case does not count:
    // `ann` is refused when the password file has `Ann`.
    bool has_password = false;
    for (const PasswordEntry& e : entries) has_password = has_password || names_equal_folded(e.name, command.name);
    if (find_user(users, command.name) >= 0 || has_password) {
        return refused(command.name + " already has an account; `user passwd` changes its password");
    }
    return store(command, command.name, PasswordChange::Add);
}

// An account may have a record and no password, or a password and no record; only a name found in
// neither is refused. The old hash is looked up just to learn whether there is one, and the old
// password is not asked for.
int run_user_passwd(const AccountCommand& command) {
    UserFile users;
    if (auto error = load_user_file(command.users, users)) return cannot_run("bad user file: " + *error);
    const std::string path = password_path_for(command.users);
    std::optional<std::string> hash;
    if (auto problem = find_password_hash(path, command.name, hash)) return cannot_run(*problem);
    const bool has_password = hash.has_value();
    const int index = find_user(users, command.name);
    if (index < 0 && !has_password) {
        return refused("no user \"" + command.name + "\" in " + command.users + "; `user add` makes one");
    }
    // Typing `ann` for a record filed as `Ann` passes `Ann` to store; with no record the name goes
    // on as typed.
    const std::string filed_name =
        index < 0 ? command.name
                  : text_field(users.records[static_cast<size_t>(index)].data() + contract::user_record::kUserName,
                               contract::user_record::kUserNameSize);
    return store(command, filed_name, PasswordChange::Replace);
}

}  // namespace sim

namespace sim {

namespace {

// The account the command names, as filed, and the whole key list, read under `lock` for a
// change: the command's exit code when either cannot be had, `missing` telling a name that has
// no account.
std::optional<int> account_and_keys(const AccountCommand& command, const PasswordFileLock* lock,
                                    const std::string& missing, std::string& name, std::vector<SshKeyEntry>& entries) {
    // Told before any file is read: a list read without the lock could be changed by another
    // command before it is written back. A null `lock` is for callers that write nothing.
    if (lock != nullptr && lock->failure()) return cannot_run(*lock->failure());
    std::optional<std::string> named;
    if (auto problem = account_named(command, named)) return cannot_run(*problem);
    if (!named) return refused(missing);
    // This holds the keys of all accounts. Callers skip the others by name but must write them
    // back, or those accounts would lose their keys.
    if (auto problem = load_ssh_key_file(ssh_keys_path_for(command.users), entries)) return cannot_run(*problem);
    name = *named;
    return std::nullopt;
}

}  // namespace

int run_user_key_add(const AccountCommand& command) {
    const std::optional<std::string> line = read_key_line();
    if (!line) return refused("no key line on standard input (give the .pub file's line, as ssh-keygen wrote it)");
    SshKeyEntry key;
    if (auto problem = parse_ssh_key_line(*line, key)) return refused(*problem);
    const std::string keys_path = ssh_keys_path_for(command.users);
    // Taken once the key line is read and parsed, so that an idle standard input does not keep
    // other commands waiting. The password file's lock serves for the key list too, and must last
    // until the list is replaced.
    const PasswordFileLock lock(password_path_for(command.users));
    std::string name;
    std::vector<SshKeyEntry> entries;
    if (const std::optional<int> exit = account_and_keys(
            command, &lock, "no user \"" + command.name + "\"; `user add` makes an account first", name, entries)) {
        return *exit;
    }
    size_t held = 0;
    for (const SshKeyEntry& e : entries) {
        if (!names_equal_folded(e.name, name)) continue;
        // The type and the key itself decide, not the comment, so the same key under another
        // comment is refused. Other accounts' keys were skipped above, so two accounts may hold
        // one key.
        if (e.type == key.type && e.base64 == key.base64) return refused("that key is in " + name + "'s list already");
        ++held;
    }
    // Comes after the whole loop, so that a duplicate is told as such even when the list is full.
    if (held >= kMaxSshKeysPerUser) {
        return refused(name + " has " + std::to_string(held) + " keys, the most an account may have; " +
                       "`user key remove` one first");
    }
    key.name = name;
    // Added at the end, so the account's other keys keep their numbers: with 2 held, the new one
    // is key 3.
    entries.push_back(key);
    if (auto problem = replace_file_whole(keys_path, format_ssh_key_file(entries))) return cannot_run(*problem);
    std::fprintf(stderr, "marrick-sim: key %zu of %s (%s %s) stored in %s\n", held + 1, name.c_str(),
                 key.type.c_str(), ssh_key_fingerprint(key).c_str(), keys_path.c_str());
    return 0;
}

// Numbers the account's keys in the order of the file, which is the number run_user_key_remove
// takes. They hold only until the list changes: removing key 1 makes key 2 the new key 1.
int run_user_key_list(const AccountCommand& command) {
    std::string name;
    std::vector<SshKeyEntry> entries;
    if (const std::optional<int> exit =
            account_and_keys(command, nullptr, "no user \"" + command.name + "\"", name, entries)) {
        return *exit;
    }
    size_t number = 0;
    for (const SshKeyEntry& e : entries) {
        if (!names_equal_folded(e.name, name)) continue;
        std::printf("%zu  %s  %s%s%s\n", ++number, ssh_key_fingerprint(e).c_str(), e.type.c_str(),
                    e.comment.empty() ? "" : "  ", e.comment.c_str());
    }
    // Having no keys is no failure: the note goes to stderr, and a script reading standard output
    // gets nothing and a 0.
    if (number == 0) std::fprintf(stderr, "marrick-sim: %s has no SSH keys\n", name.c_str());
    return 0;
}

int run_user_key_remove(const AccountCommand& command) {
    const std::string keys_path = ssh_keys_path_for(command.users);
    const PasswordFileLock lock(password_path_for(command.users));
    std::string name;
    std::vector<SshKeyEntry> entries;
    if (const std::optional<int> exit =
            account_and_keys(command, &lock, "no user \"" + command.name + "\"", name, entries)) {
        return *exit;
    }
    size_t number = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // The name test comes first, so `number` goes up for this account's keys alone: in a list
        // of Ann, Bob, Ann, key 2 of Ann is the third entry. Counting starts at 1, so a key_number
        // of 0 matches none.
        if (!names_equal_folded(it->name, name) || ++number != command.key_number) continue;
        // Copied because the erase ends the entry, and the message after the write still names its
        // type and fingerprint.
        const SshKeyEntry gone = *it;
        entries.erase(it);
        if (auto problem = replace_file_whole(keys_path, format_ssh_key_file(entries))) return cannot_run(*problem);
        std::fprintf(stderr, "marrick-sim: key %zu of %s (%s %s) removed\n", command.key_number, name.c_str(),
                     gone.type.c_str(), ssh_key_fingerprint(gone).c_str());
        return 0;
    }
    // Reached only after the whole list, so `number` is the account's total: with one key and a
    // request for 3 it says "has 1 key; no key 3".
    return refused(name + " has " + std::to_string(number) + (number == 1 ? " key" : " keys") + "; no key " +
                   std::to_string(command.key_number));
}

int run_user_sysop_add(const AccountCommand& command) {
    const std::string path = sysops_path_for(command.users);
    const PasswordFileLock lock(password_path_for(command.users));
    if (lock.failure()) return cannot_run(*lock.failure());
    std::optional<std::string> name;
    if (auto problem = account_named(command, name)) return cannot_run(*problem);
    if (!name) return refused("no user \"" + command.name + "\"; `user add` makes an account first");
    std::vector<std::string> names;
    if (auto problem = load_name_list(path, names)) return cannot_run(*problem);
    // Looked at before the bound, so that someone already listed is told so even when the list is
    // full. The spelling listed is the account's filed one, not the one typed.
    if (name_listed(names, *name)) return refused(*name + " is a sysop already");
    if (names.size() >= kMostListedNames) return refused(path + " holds as many sysops as it may");
    names.push_back(*name);
    if (auto problem = save_name_list(path, names)) return cannot_run(*problem);
    std::fprintf(stderr, "marrick-sim: %s is a sysop of the console now (%s)\n", name->c_str(), path.c_str());
    return 0;
}

// Asks for no account, unlike adding, so a name whose account is gone can still be taken off the
// list. The message gives the name as it was listed.
int run_user_sysop_remove(const AccountCommand& command) {
    const std::string path = sysops_path_for(command.users);
    const PasswordFileLock lock(password_path_for(command.users));
    if (lock.failure()) return cannot_run(*lock.failure());
    std::vector<std::string> names;
    if (auto problem = load_name_list(path, names)) return cannot_run(*problem);
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!names_equal_folded(*it, command.name)) continue;
        const std::string gone = *it;
        names.erase(it);
        if (auto problem = save_name_list(path, names)) return cannot_run(*problem);
        std::fprintf(stderr, "marrick-sim: %s is no sysop of the console now\n", gone.c_str());
        return 0;
    }
    return refused(command.name + " is no sysop");
}

// Takes no lock, as nothing is written back.
int run_user_sysop_list(const AccountCommand& command) {
    std::vector<std::string> names;
    if (auto problem = load_name_list(sysops_path_for(command.users), names)) return cannot_run(*problem);
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    if (names.empty()) std::fprintf(stderr, "marrick-sim: no sysop is named (`user sysop add NAME` names one)\n");
    return 0;
}

}  // namespace sim
