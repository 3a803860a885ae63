// The door's failures as a caller and the sysop meet them, one row of data each: the node's files
// and marrick-sim's options going in; what the caller saw, the activity log's lines, the exit code
// and the exact state of the used-codes file, the redemption log, the totals and the caller's stored
// record coming out. A file a row does not name must be as it was before the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "golden.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

using Files = std::vector<std::pair<std::string, std::string>>;

// A file after the run: absent, or holding these bytes.
struct FileAfter {
    bool exists = false;
    std::string bytes;
};
FileAfter absent() { return {}; }
FileAfter holds(std::string bytes) { return {true, std::move(bytes)}; }

struct Row {
    const char* name = "";
    Files files = {};                        // beside the default tollex.cfg and users.dat
    std::vector<std::string> missing = {};   // files taken away before the run
    std::vector<std::string> dirs = {};      // made directories: a file there can be neither read nor written
    std::vector<std::string> options = {};   // beyond --caller Jo Caller and a fixed clock
    std::vector<std::string> script = {};
    std::string door = "";                   // a test door in place of paywick
    std::vector<std::string> door_args = {};
    int exit_code = 0;
    std::vector<std::string> saw = {};       // in this order in the door's bytes
    std::string last = "";                   // the door's bytes end with this ("": not checked)
    std::vector<std::string> activity = {};  // the activity log's texts, every one, in order
    std::map<std::string, FileAfter> after = {};    // tollex.dup, tollex.log, tollex.tot
    std::map<std::string, std::string> record = {};  // fields of the stored record that changed
};

const std::string kMenuPrompt = "                Enter Option: \x1b[1;37m";
const std::string kPick = "Pick ('q' to quit): ";
const std::string kSearchMenuPrompt = "Select or 'x' to quit: ";
const std::string kPagePrompt = "\x1b[1;36m[ENTER] to continue, 'quit' to stop> ";
const std::string kFarewell = "Thank you for using the Paywick.\r";
const char* const kWatched[] = {"tollex.dup", "tollex.log", "tollex.tot"};

std::map<std::string, std::string> fields(const std::string& lines) {
    std::map<std::string, std::string> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The texts of the activity log, without the time and the node.
std::vector<std::string> activity_texts(const std::string& log) {
    std::vector<std::string> texts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(": ");
        texts.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return texts;
}

FileAfter file_state(const Session& s, const std::string& name) {
    if (!std::filesystem::is_regular_file(s.path(name))) return absent();
    return holds(s.read(name));
}

void run_row(const Row& row) {
    SCOPED_TRACE(row.name);
    Session s;
    s.write("tollex.cfg", two_entry_config("Mo Manager"));
    s.write("users.dat", user_record("Jo Caller", 100, 10) + user_record("Mo Manager", 0, 255));
    for (const auto& [name, bytes] : row.files) s.write(name, bytes);
    for (const std::string& name : row.missing) std::filesystem::remove(s.path(name));
    for (const std::string& dir : row.dirs) {
        std::filesystem::remove(s.path(dir));
        std::filesystem::create_directory(s.path(dir));
    }
    std::map<std::string, FileAfter> expected;
    for (const char* name : kWatched) expected[name] = file_state(s, name);
    for (const auto& [name, state] : row.after) expected[name] = state;
    std::map<std::string, std::string> record = fields(s.stored_record("Jo Caller"));
    for (const auto& [field, value] : row.record) record[field] = value;

    std::vector<std::string> options = {"--caller", "Jo Caller", "--clock", "1993-05-01T12:00:00"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    const Result r = s.run(row.script, options, row.door.empty() ? "" : test_door(row.door), row.door_args);

    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    size_t from = 0;
    for (const std::string& text : row.saw) {
        const size_t at = r.transcript.find(text, from);
        EXPECT_NE(at, std::string::npos) << "not seen (in order): " << encode_readable(text) << "\nin\n"
                                         << encode_readable(r.transcript);
        if (at != std::string::npos) from = at + text.size();
    }
    if (!row.last.empty()) {
        EXPECT_TRUE(r.transcript.size() >= row.last.size() &&
                    r.transcript.compare(r.transcript.size() - row.last.size(), row.last.size(), row.last) == 0)
            << "does not end with " << encode_readable(row.last) << ":\n" << encode_readable(r.transcript);
    }
    EXPECT_EQ(activity_texts(s.activity_log()), row.activity);
    for (const char* name : kWatched) {
        const FileAfter got = file_state(s, name);
        EXPECT_EQ(got.exists, expected[name].exists) << name;
        EXPECT_EQ(encode_readable(got.bytes), encode_readable(expected[name].bytes)) << name;
    }
    EXPECT_EQ(fields(s.stored_record("Jo Caller")), record);
}

// ---- Start, configuration, selection, search and information: no file of the door changes ----

const Row kStartRows[] = {
    {.name = "configuration missing: defaults, a message, then the menu",
     .missing = {"tollex.cfg"},
     .script = {"X"},
     .saw = {"Using defaults....file 'tollex.cfg' not found\r", kMenuPrompt, kFarewell}},
    {.name = "configuration not readable (a directory): the same defaults",
     .dirs = {"tollex.cfg"},
     .script = {"X"},
     .saw = {"Using defaults....file 'tollex.cfg' not found\r", kMenuPrompt, kFarewell}},
    {.name = "terminate while the selection waits: exit 0, nothing more",
     .script = {"I", "@terminate"},
     .saw = {"Select call entry:\r"},
     .last = kPick},
    {.name = "hang-up as the selection is answered: exit 1 at the next output",
     .script = {"I", "2", "@hangup"},
     .exit_code = 1,
     .last = kPick},
    {.name = "terminate while the search menu waits",
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "@terminate"},
     .saw = {"Search for Redemption Info"},
     .last = kSearchMenuPrompt},
    {.name = "hang-up as the search's user name is typed",
     .files = {{"tollex.log", "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n"}},
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "3", "Jo Caller", "@hangup"},
     .exit_code = 1,
     .last = "Enter username: "},
    {.name = "terminate at the information page prompt",
     .files = {{"tollex.txt", "about $system\r\n"}},
     .script = {"I", "1", "@terminate"},
     .saw = {"about Test BBS\r"},
     .last = kPagePrompt},
    {.name = "the host's queue full: the door pauses and sends again, and the session is whole",
     .options = {"--queue-full", "3"},
     .script = {"X"},
     .saw = {kMenuPrompt, kFarewell}},
    {.name = "carrier gone before an information line: exit 1, the line not sent",
     .files = {{"tollex.txt", "first\r\nsecond\r\n"}},
     // Output 20 is the first file line: 10 frames of start and menu, 4 of the selection,
     // Picked, 4 heading lines and the page colour before it.
     .options = {"--carrier-drop-at", "20"},
     .script = {"I", "1", "X"},
     .exit_code = 1,
     .saw = {"<Please Read the Following>\r"},
     .last = "\x1b[1;37m"},
};

// The host's text request, which only a test door asks.
const Row kHostRequestRows[] = {
    {.name = "the text request answered",
     .script = {"after"},
     .door = "text_probe",
     .last = "text 11 'Marrick BBS'\rnext line: after\r"},
    {.name = "no text reply within 10 s: an empty text, and a line typed meanwhile is dropped",
     .options = {"--no-text-reply", "--clock-rate", "50"},
     .script = {"@type typed-during-the-wait", "after"},
     .door = "text_probe",
     .last = "text 0 ''\rnext line: after\r"},
    // The 2nd receive takes the version reply; the terminate sent then waits behind it.
    {.name = "terminate while the text request waits: exit 0, nothing shown",
     .options = {"--no-text-reply", "--terminate-at-receive", "2"},
     .script = {"after"},
     .door = "text_probe",
     .last = "\x1b[2J\r"},
};

TEST(FailureMatrix, HostRequests) {
    for (const Row& row : kHostRequestRows) run_row(row);
}

TEST(FailureMatrix, StartSelectionSearchAndInformation) {
    for (const Row& row : kStartRows) run_row(row);
}

}  // namespace
}  // namespace session
