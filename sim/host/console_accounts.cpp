/*
 * Two name lists beside the user file are read whole, checked and searched on each question, with
 * nothing kept between calls. listed_in() loads a list through load_name_list(), then
 * name_listed() walks it. The loaders return a reason on failure and nothing on success, so a set
 * optional means trouble.
 */
#include "sim/host/console_accounts.h"

#include <cerrno>
#include <fstream>

#include "sim/base/private_files.h"
#include "sim/machine/user_store.h"
#include "wire/host_contract.h"

namespace sim {

namespace {

std::string beside_users(const std::string& users_path, const char* name) {
    const std::string folder = folder_of(users_path);
    return folder == "." ? name : folder + "/" + name;
}

// A name a line, each at most a user name's length: a longer line is no list of ours.
constexpr size_t kLongestLine = contract::user_record::kUserNameSize - 1;

}  // namespace

std::string sysops_path_for(const std::string& users_path) { return beside_users(users_path, "sysops.dat"); }
std::string locks_path_for(const std::string& users_path) { return beside_users(users_path, "locked.dat"); }

std::optional<std::string> load_name_list(const std::string& path, std::vector<std::string>& names) {
    // Emptied first, so old names never mix in. After a failure it may still hold the names read
    // before the bad line.
    names.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return std::nullopt;
        return system_error(path);
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline drops only the newline; a list with CRLF line ends would otherwise keep the '\r'
        // in every name and match nobody.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() > kLongestLine) return path + ": a line longer than a user name";
        if (names.size() >= kMostListedNames) return path + ": more than " + std::to_string(kMostListedNames) + " names";
        names.push_back(line);
    }
    if (in.bad()) return system_error(path);
    return std::nullopt;
}

// Lengths and count are not checked here: load_name_list() refuses a list that breaks its limits,
// so the caller must keep to them.
std::optional<std::string> save_name_list(const std::string& path, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return write_private_file(path, text, Placing::Replace, true);
}

bool name_listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& listed : names) {
        if (names_equal_folded(listed, name)) return true;
    }
    return false;
}

std::optional<bool> listed_in(const std::string& path, const std::string& name, std::string& error) {
    std::vector<std::string> names;
    // Unreadable is kept apart from not listed, so the caller must test the optional before its
    // value.
    if (auto problem = load_name_list(path, names)) {
        error = *problem;
        return std::nullopt;
    }
    error.clear();
    return name_listed(names, name);
}

}  // namespace sim
