// Who may use the sysop's console, and which accounts may not log in at all: two lists of names
// in the BBS directory beside the user file, one name a line. sysops.dat is written by the
// sysop's `marrick-sim user sysop add|remove` (and by init, for its manager); locked.dat by the
// console's lock and unlock. Both are read afresh at each login, so a list changed while the
// host runs counts from the next login, on every front.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

std::string sysops_path_for(const std::string& users_path);
std::string locks_path_for(const std::string& users_path);

// A list holds at most this many names: far more accounts than a BBS gives a sysop's rights or
// locks, and a bound on what a login reads.
constexpr size_t kMostListedNames = 4096;

// The names in the list at `path` (a missing file is an empty list); the reason when it cannot
// be read or is no such list.
std::optional<std::string> load_name_list(const std::string& path, std::vector<std::string>& names);
// Writes the list whole (a private file, as the host's others are); the reason when it cannot.
std::optional<std::string> save_name_list(const std::string& path, const std::vector<std::string>& names);
// Whether `name` is in the list (names compared as the host compares them).
bool name_listed(const std::vector<std::string>& names, const std::string& name);
// Whether the list at `path` holds `name`; nothing when it cannot be read (the reason in `error`),
// which its reader takes the safe way: a damaged list of locks locks, one of sysops admits nobody.
std::optional<bool> listed_in(const std::string& path, const std::string& name, std::string& error);

}  // namespace sim
