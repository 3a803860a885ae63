// How the host writes a file of a BBS directory: never through a name someone else put there,
// never readable by other accounts, and never leaving a file its own service account cannot use.
//
// A file written whole is written under a temporary name that open(O_EXCL) made (so no link or
// file planted in the directory is written through) and renamed over its name. Run as root (a
// sysop's `user add`, `init`), the new file takes the owner and group of the file it replaces, or
// of its folder when there was none: the host, which runs as the directory's owner, can still
// read what a root command wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

enum class Placing {
    Replace,      // the new file takes the old one's place (rename)
    UnlessThere,  // a file already there is kept as it is, and this is no failure (link)
};

// Writes `bytes` as `path`, mode 0600, whole or not at all; `sync` puts it on disk before it
// takes the old one's place, so a crash leaves one whole file or the other. The reason when it
// could not be written; nothing is left behind then.
std::optional<std::string> write_private_file(const std::string& path, std::string_view bytes,
                                              Placing placing = Placing::Replace, bool sync = false);

// A new file at `path` for the host alone: created (O_EXCL, so never through a link or over a
// file), mode 0600, owned as write_private_file's are. A descriptor open to write, or -1 with
// errno set.
int create_private_file(const std::string& path);

// Opens an existing or new file to write (flags as for open(2), O_CREAT allowed), never through
// a symbolic link; a file it creates is mode 0600 and owned as write_private_file's are.
int open_private_file(const std::string& path, int flags);

// The folder a path names its file in ("." for a bare name).
std::string folder_of(const std::string& path);

// `what`, then the reason errno gives.
std::string system_error(const std::string& what);

// A folder one of whose permission bits lets its group or others write, described for a refusal;
// nothing when only its owner may write there (or it cannot be looked at).
std::optional<std::string> writable_by_others(const std::string& dir);

}  // namespace sim
