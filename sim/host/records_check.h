// check's reading of the redemption records: the code lists as the door reads them, and
// tollex.dup, tollex.log and tollex.tot weighed against one another by the host's one reader
// (sim/machine/redemption_records.h), with what the activity log says of each code left without
// its log line.
#pragma once

#include <optional>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sim/host/check_findings.h"
#include "sim/machine/drives.h"
#include "sim/machine/user_store.h"

namespace sim {

// DOS text as the door reads its configuration and code lists: CR LF or LF ends a line, Ctrl-Z
// ends the file.
std::vector<std::string> dos_lines(const std::string& bytes);

// The door's number lines: blanks and tabs, a sign, digits up to the first other character.
long number_line(const std::string& line);

// The codes the entries' lists would take: for each piece the door examines, its start as a
// code of either length the door takes, and the piece whole, letters in one case.
struct CodeLists {
    std::unordered_set<std::string> keys;
    // When set, each key is handed here instead of kept: for a reader that wants only the keys of
    // a few codes out of lists of millions.
    std::function<void(const std::string&)> each_key;
    void add(std::string key) {
        if (each_key) {
            each_key(key);
        } else {
            keys.insert(std::move(key));
        }
    }
};

// Adds the list's counted codes, and says when its count line and its codes disagree.
void add_code_list(Findings& found, const std::string& label, const std::string& bytes, CodeLists& lists);

// The whole file, or why it cannot be read ("missing" for a file that is not there).
std::optional<std::string> read_whole(const std::string& path, std::string& bytes);

// A call entry of tollex.cfg and the codes of its list.
struct CallEntryList {
    std::string description;  // as the door cuts it, in CP437 as the file holds it
    std::string list_name;    // as tollex.cfg names it; empty when it names none
    std::optional<std::string> list_path;  // where the door finds it; none when it cannot
    CodeLists codes;          // none when the list cannot be read, or was not asked for
};

// The door's description of its one entry when it runs without a configuration, and that
// entry's code list.
constexpr const char* kDefaultEntryDescription = "10000 credits transferred";
constexpr const char* kDefaultCodeList = "tollex.dat";

// The call entries of `dir`'s tollex.cfg (one or two, as the door counts them) with their code
// lists found on the door's drives, the lists' codes read when `with_codes` says so; what cannot
// be read is said in `found`. No entries when there is no configuration: the door then runs on its
// defaults.
std::vector<CallEntryList> read_call_entries(Findings& found, const std::string& dir, const Environment& environment,
                                             bool with_codes = true);

// Reads the code list the door finds by `name` into `lists`; what is wrong is said in `found`.
void read_code_list(Findings& found, const std::string& label, const std::string& name,
                    const Environment& environment, CodeLists& lists);

// The records of `dir`: used codes without their log line (and what the activity log says became
// of their callers), logged codes not recorded as used, codes logged more than once, log lines
// that are no redemption, a grand total that is not the log's count, used codes in no list.
// Returns the number of used codes.
uint64_t check_redemption_records(Findings& found, const std::string& dir, const UserFile& users,
                                  const CodeLists& lists);

}  // namespace sim
