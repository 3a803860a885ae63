#include "sim/host/run_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/base/private_files.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

// A path without a slash is its own base name; one ending in a slash gives an empty text.
std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The door finds its files by DOS names, so any spelling of the name counts.
bool directory_holds_folded(const std::string& dir, const std::string& name) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return true;  // nothing to say about what cannot be looked at
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        if (names_equal_folded(entry->d_name, name)) found = true;
    }
    closedir(listing);
    return found;
}

}  // namespace

std::optional<std::string> check_directory_exists(const std::string& dir) {
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0) {
        return "--dir " + dir + ": " + (errno == ENOENT ? std::string("no such directory") : std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) return "--dir " + dir + ": not a directory";
    return std::nullopt;
}

std::optional<std::string> check_node_directory(const std::string& dir) {
    if (auto problem = check_directory_exists(dir)) return problem;
    // Whoever may write there may put a link where the host writes, or a user file of their own.
    if (auto open_to = writable_by_others(dir)) {
        return "--dir " + *open_to + ": the host serves only a BBS directory its owner alone can write (chmod go-w it)";
    }
    return std::nullopt;
}

std::optional<std::string> open_script(const std::string& path, int& fd) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "--input " + path + ": " + std::strerror(errno);
    struct stat status {};
    // Opening a directory for reading succeeds, so the type has to be asked for separately. It is
    // asked of the open descriptor, not the path, so the answer is about the very file that will
    // be read. On each refusal fd is left at -1, with nothing for the caller to close.
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        fd = -1;
        return "--input " + path + ": a directory, not a script";
    }
    return std::nullopt;
}

std::optional<std::string> check_console_input(int fd) {
    if (isatty(fd) != 0) return std::nullopt;
    return "standard input is not a terminal, and the console caller types at one; "
           "for a script on standard input give --input -";
}

void warn_without_configuration(const SimOptions& options) {
    if (!options.door.empty() && base_name(options.door) != "paywick") return;
    for (const std::string& arg : options.door_args) {
        // Any argument but the variant switch is the door's configuration path: the sysop named it.
        if (!names_equal_folded(arg, "/vorn")) return;
    }
    if (directory_holds_folded(options.dir, "tollex.cfg")) return;
    std::fprintf(stderr,
                 "marrick-sim: warning: %s holds no tollex.cfg: the door runs on its defaults "
                 "(tollex.cfg(5) describes the file)\n",
                 options.dir.c_str());
}

}  // namespace sim
