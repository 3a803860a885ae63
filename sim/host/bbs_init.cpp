// `marrick-sim init DIR`: a new BBS directory that a host can serve at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/base/private_files.h"
#include "sim/host/account_commands.h"
#include "sim/host/bbs_directory.h"
#include "sim/host/dos_paths.h"
#include "sim/host/password_file.h"
#include "sim/host/starting_files.h"

namespace sim {

namespace {

// The room the door gives the system name (the configuration's first line).
constexpr size_t kMaxSystemName = 79;

// Hands back the status it was given, so a caller can report a refusal and leave in one statement.
int say(int status, const std::string& text) {
    std::fprintf(stderr, "marrick-sim: %s\n", text.c_str());
    return status;
}

// One line typed on the terminal, read a byte at a time so that nothing meant for the password
// prompt after it is taken into a buffer here.
std::optional<std::string> ask(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::string line;
    for (;;) {
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // End of input or a read error after some bytes still gives the bytes typed so far; with
        // none typed it gives nothing. A bare Enter is different: it gives an empty string, which
        // the caller's name check has to refuse.
        if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') break;
        // Bytes past 256 are read and dropped, so the rest of an overlong line does not answer the
        // next prompt. The cap is above kMaxSystemName: a name of 300 bytes comes back as 256 and
        // is still refused as too long, not quietly shortened to fit.
        if (line.size() < 256) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Gives the complaint, or nothing when the name is fit. The length is counted in bytes. A line
// break must not get through: the configuration is read by place, so it would shift every line
// below the name.
std::optional<std::string> system_name_problem(const std::string& name) {
    if (name.empty() || name.size() > kMaxSystemName) {
        return "the system name must be 1 to " + std::to_string(kMaxSystemName) + " characters";
    }
    for (const char c : name) {
        // Where char is signed, a byte of 0x80 or more is negative and would count as a control
        // character without the cast.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the system name holds a control character";
    }
    return std::nullopt;
}

// Its lines by place, with what each is before them: comments are read only above the system
// name. One call entry, whose code list starts empty.
std::string configuration_text(const std::string& system, const std::string& manager) {
    const std::string keep(32, '2');
    std::string text =
        "# Paywick's configuration for " + system + ", made by marrick-sim init.\n"
        "# Comments are allowed only here, above the system name. Every line below has its\n"
        "# meaning by its place (man 5 tollex.cfg):\n"
        "#   system name; the manager's user name (sees the totals and the log search);\n"
        "#   how many call entries follow (1, or 2 for two);\n"
        "#   then each entry's 17 lines: its description; flag masks 1 to 8 and the short mask\n"
        "#   (a digit a bit: 1 set, 2 kept, anything else cleared); the access level (-1 keeps\n"
        "#   the caller's); days of membership added; credits added; the second counter added;\n"
        "#   word 1; word 2; the code-list file (its first line says how many codes follow,\n"
        "#   then one code a line).\n";
    text += system + "\n" + manager + "\n1\n10000 credits transferred\n";
    for (int i = 0; i < 8; ++i) text += keep + "\n";
    text += std::string(14, '2') + "\n-1\n0\n10000\n0\n0\n0\ntollex.dat\n";
    return text;
}

struct Made {
    std::vector<std::string> files;
    std::vector<std::string> folders;  // DIR and the folders above it that init made, outermost first
};

// Takes back what init made, so that a refused init leaves no half-made BBS behind.
void undo(const std::string& dir, const Made& made) {
    for (const std::string& name : made.files) unlink((dir + "/" + name).c_str());
    for (auto folder = made.folders.rbegin(); folder != made.folders.rend(); ++folder) rmdir(folder->c_str());
}

// A new file only: one that exists (made since the look) is never overwritten.
std::optional<std::string> write_new(const std::string& dir, const std::string& name, std::string_view bytes,
                                     Made& made) {
    const std::string path = dir + "/" + name;
    // The codes a sysop sells, and the accounts, are the service's alone.
    const int fd = create_private_file(path);
    if (fd < 0) return path + ": " + std::strerror(errno);
    made.files.push_back(name);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const std::string why = path + ": " + std::strerror(errno);
            close(fd);
            return why;
        }
        done += static_cast<size_t>(wrote);
    }
    if (close(fd) != 0) return path + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

int run_init(const InitCommand& command) {
    const std::string& dir = command.dir;
    const std::string users_name = "users.dat";
    std::vector<std::string> names = {"tollex.cfg", "tollex.dat", users_name, "tollex.dup", "tollex.log",
                                      "tollex.tot"};
    for (const StartingFile& file : starting_files()) names.push_back(file.name);
    names.push_back(password_path_for(dir + "/" + users_name).substr(dir.size() + 1));

    struct stat status {};
    const bool exists = stat(dir.c_str(), &status) == 0;
    if (exists && !S_ISDIR(status.st_mode)) return say(1, dir + " is not a directory");
    if (exists) {
        std::string held;
        for (const std::string& name : names) {
            if (auto seen = find_folded(dir, name)) held += (held.empty() ? "" : ", ") + *seen;
        }
        if (!held.empty()) return say(1, dir + " already holds a BBS (" + held + "); init changes nothing there");
    }

    const bool terminal = isatty(STDIN_FILENO) != 0;
    std::optional<std::string> system = command.system;
    std::optional<std::string> manager = command.manager;
    if ((!system || !manager) && !terminal) {
        return say(1, "--system and --manager are needed when standard input is not a terminal");
    }
    if (!system) system = ask("The BBS's name: ");
    if (!system) return say(1, "no system name typed");
    if (auto problem = system_name_problem(*system)) return say(1, *problem);
    if (!manager) manager = ask("The sysop's user name: ");
    if (!manager) return say(1, "no manager name typed");
    if (auto problem = new_user_name_problem(*manager)) return say(1, "the manager's name: " + *problem);

    Made made;
    if (!exists) {
        // The folders above it too (/srv/bbs for /srv/bbs/main), as mkdir -p makes them; DIR
        // itself for its owner alone.
        for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
            const std::string above = dir.substr(0, slash);
            if (mkdir(above.c_str(), 0755) == 0) made.folders.push_back(above);
        }
        if (mkdir(dir.c_str(), 0700) != 0) {
            const std::string why = dir + ": " + std::strerror(errno);
            undo(dir, made);
            return say(kExitCannotRun, why);
        }
        // mkdir's mode passes through the umask, which may have taken some of the owner's bits.
        chmod(dir.c_str(), 0700);
        made.folders.push_back(dir);
    }
    std::optional<std::string> failed = write_new(dir, "tollex.cfg", configuration_text(*system, *manager), made);
    if (!failed) failed = write_new(dir, "tollex.dat", "0\n", made);
    if (!failed) failed = write_new(dir, users_name, "", made);
    // The manager is the sysop who looks after the door: the console is theirs from the start.
    if (!failed) failed = write_new(dir, "sysops.dat", *manager + "\n", made);
    for (const StartingFile& file : starting_files()) {
        if (!failed) failed = write_new(dir, file.name, file.bytes, made);
    }
    if (failed) {
        undo(dir, made);
        return say(kExitCannotRun, *failed);
    }
    AccountCommand account;
    account.name = *manager;
    account.users = dir + "/" + users_name;
    const int stored = run_user_add(account);
    if (stored != 0) {
        undo(dir, made);
        return say(stored, "init took back what it had made in " + dir);
    }
    std::fprintf(stderr, "marrick-sim: %s is ready for %s; the code list tollex.dat is empty\n", dir.c_str(),
                 system->c_str());
    return 0;
}

}  // namespace sim
