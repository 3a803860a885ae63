// The door's failures as a caller and the sysop meet them, one row of data each: the node's files
// and marrick-sim's options going in; what the caller saw, the activity log's lines, the exit code
// and the exact state of the used-codes file, the redemption log, the totals and the caller's stored
// record coming out. A file a row does not name must be as it was before the run.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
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
    std::vector<std::string> read_errors = {};  // files that open, but whose every read fails
    std::vector<std::pair<std::string, std::string>> links = {};  // name, what it points to
    std::vector<std::string> options = {};   // beyond --caller Jo Caller and a fixed clock
    // The host's idle tick: a yield with nothing to do is held for it, as on the PC. Only a row
    // whose script waits for the door to sit idle (@idle) needs it; every other row's yields are
    // answered at once, so the tick at each wait costs no row its time.
    bool idle_tick = false;
    std::vector<std::string> script = {};
    std::string door = "";                   // a test door in place of paywick
    std::vector<std::string> door_args = {};
    int exit_code = 0;
    std::vector<std::string> saw = {};       // in this order in the door's bytes
    std::vector<std::string> not_seen = {};  // nowhere in the door's bytes
    std::vector<std::pair<std::string, size_t>> times = {};  // how often each stands in the door's bytes
    std::string last = "";                   // the door's bytes end with this ("": not checked)
    std::optional<std::string> exactly = {};  // the door's bytes, all of them
    std::string screen = "";                 // on marrick-sim's standard output (the local screen)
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

// A file that opens as a plain file but answers every read with an error: the reading process's
// own memory file, whose first page is never mapped (a read at offset 0 fails with EIO).
const char* const kUnreadable = "/proc/self/mem";

FileAfter file_state(const Session& s, const std::string& name) {
    if (std::filesystem::is_symlink(s.path(name))) return holds("-> " + std::filesystem::read_symlink(s.path(name)).string());
    if (!std::filesystem::is_regular_file(s.path(name))) return absent();
    return holds(s.read(name));
}

// gtest prints a failing test's parameter: the row's name says which it is.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A row's name as a test name: its words joined by underscores ("configuration missing:
// defaults, ..." is configuration_missing_defaults_...), so that ctest names the row that failed.
std::string test_name(const testing::TestParamInfo<Row>& info) {
    std::string name;
    bool gap = false;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            if (gap && !name.empty()) name += '_';
            name += *c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

void run_row(const Row& row) {
    Session s;
    s.write("tollex.cfg", two_entry_config("Mo Manager"));
    s.write("users.dat", user_record("Jo Caller", 100, 10) + user_record("Mo Manager", 0, 255));
    for (const auto& [name, bytes] : row.files) s.write(name, bytes);
    for (const std::string& name : row.missing) std::filesystem::remove(s.path(name));
    for (const std::string& dir : row.dirs) {
        std::filesystem::remove(s.path(dir));
        std::filesystem::create_directory(s.path(dir));
    }
    for (const auto& [name, target] : row.links) std::filesystem::create_symlink(target, s.path(name));
    for (const std::string& name : row.read_errors) {
        std::filesystem::remove(s.path(name));
        std::filesystem::create_symlink(kUnreadable, s.path(name));
    }
    std::map<std::string, FileAfter> expected;
    for (const char* name : kWatched) expected[name] = file_state(s, name);
    for (const auto& [name, state] : row.after) expected[name] = state;
    std::map<std::string, std::string> record = fields(s.stored_record("Jo Caller"));
    for (const auto& [field, value] : row.record) record[field] = value;

    std::vector<std::string> options = {"--caller", "Jo Caller", "--clock", "1993-05-01T12:00:00"};
    if (!row.idle_tick) options.insert(options.end(), {"--idle-wait-us", "0"});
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
    for (const auto& [text, n] : row.times) {
        EXPECT_EQ(count(r.transcript, text), n) << encode_readable(text);
    }
    for (const std::string& text : row.not_seen) {
        EXPECT_EQ(r.transcript.find(text), std::string::npos) << "seen: " << encode_readable(text);
    }
    if (row.exactly) {
        EXPECT_EQ(encode_readable(r.transcript), encode_readable(*row.exactly));
    }
    if (!row.screen.empty()) {
        EXPECT_NE(r.out.find(row.screen), std::string::npos) << r.out;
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

// Each row is a test of its own: one failing row hides no other, and ctest runs rows side by side.
class FailureMatrix : public testing::TestWithParam<Row> {};

TEST_P(FailureMatrix, Outcome) { run_row(GetParam()); }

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

const std::string kEntryList = "Select call entry:\r1. Gold tier\r2. Platinum tier\r" + kPick;
const std::string kBannerStart = "\r\r\r         Paywick V1.7";
const std::string kLogLineOfJo = "01/05/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n";
const std::string kSearchCode = "Enter ***-**-*** or 'x' to quit: ";

// The same configuration as every row's, its system-name line or its count line replaced.
std::string config_with(const std::string& system, const std::string& count) {
    return system + "\nMo Manager\n" + count + "\n" + entry_lines("Gold tier", 40, 30, 500) +
           entry_lines("Platinum tier", 60, 90, 2000);
}

// Attach, the version, the menu, and what the host's link meets on the way.
const Row kAttachAndMenuRows[] = {
    {.name = "the presence query unanswered: the line on the local screen, exit 0, nothing sent",
     .options = {"--no-presence-answer"},
     .script = {"X"},
     .exactly = "",
     .screen = "Marrick BBS 7.05 not running.\n"},
    {.name = "no go-ahead within 20 s: exit 0, nothing shown",
     .options = {"--no-go-ahead", "--clock-rate", "200"},
     .script = {"X"},
     .exactly = ""},
    {.name = "terminate in place of the go-ahead: exit 0, nothing shown",
     .options = {"--terminate-at-attach"},
     .script = {"X"},
     .exactly = ""},
    {.name = "no version reply within 5 s: exit 0 before anything is shown",
     .options = {"--no-version-reply", "--clock-rate", "50"},
     .script = {"X"},
     .exactly = ""},
    {.name = "an empty version text: exit 0 before anything is shown",
     .options = {"--host-version", ""},
     .script = {"X"},
     .exactly = ""},
    {.name = "terminate while the version reply is awaited: exit 0, nothing shown",
     .options = {"--no-version-reply"},
     .script = {"@terminate", "X"},
     .exactly = ""},
    {.name = "empty and unmatched answers: the banner and menu again",
     .script = {"", "i ", "abcdeX", "X"},
     .saw = {kMenuPrompt, kBannerStart, kMenuPrompt, kBannerStart, kMenuPrompt, kBannerStart, kMenuPrompt,
             kFarewell},
     .not_seen = {"Select call entry"}},
    {.name = "H and S from a caller who is not the manager match no option",
     .script = {"H", "S", "X"},
     .saw = {kMenuPrompt, kBannerStart, kMenuPrompt, kBannerStart, kMenuPrompt, kFarewell},
     .not_seen = {"H) ... How many", "Redemption Totals", "Search for Redemption Info"}},
    {.name = "an overlong system-name line: the manager line after it is still the manager's",
     .files = {{"tollex.cfg", config_with(std::string(120, 'S'), "2")}},
     .options = {"--caller", "Mo Manager"},
     .script = {"X"},
     .saw = {"H) ... How many redeemed codes\r", kFarewell}},
    {.name = "a read error in the configuration: the defaults and the message, as for an unreadable file",
     .read_errors = {"tollex.cfg"},
     .script = {"X"},
     .saw = {"Using defaults....file 'tollex.cfg' not found\r", kFarewell}},
    {.name = "a count line that is not 1: two entries, no error",
     .files = {{"tollex.cfg", config_with("Test BBS", "0")}},
     .script = {"I", "q", "X"},
     .saw = {kEntryList + kBannerStart, kFarewell},
     .not_seen = {"Using defaults"}},
    {.name = "answers outside 1 and 2 ask again without a message",
     .script = {"I", "3", "", "abc", "q", "X"},
     .saw = {kEntryList + kEntryList + kEntryList + kEntryList + kBannerStart, kFarewell},
     .not_seen = {"Picked: "}},
    {.name = "a line longer than the caller's limit is cut to it",
     .files = {{"tollex.dat", "1\r\nABC-12-345\r\n"}},
     .script = {"R", "1", std::string(45, 'A'), "q", "X"},
     .saw = {"Invalid code '" + std::string(40, 'A') + "'. Try again.\r", kFarewell}},
    {.name = "a line typed while the version reply is awaited is dropped",
     .script = {"@type X", "I", "q", "X"},
     .saw = {kMenuPrompt, kEntryList, kFarewell}},
    {.name = "the port entry freed before the first output: exit 1, nothing sent",
     .options = {"--port-free-at", "1"},
     .script = {"X"},
     .exit_code = 1,
     .exactly = ""},
    {.name = "a receive answered 'call again' is asked again",
     .options = {"--receive-busy", "3"},
     .script = {"X"},
     .saw = {kMenuPrompt, kFarewell}},
};

INSTANTIATE_TEST_SUITE_P(AttachAndMenu, FailureMatrix, testing::ValuesIn(kAttachAndMenuRows), test_name);

// The manager's screens and the information screen: none of the door's files changes.
const Row kManagerAndInformationRows[] = {
    {.name = "totals without tollex.tot: told, back to the menu without a prompt",
     .options = {"--caller", "Mo Manager"},
     .script = {"H", "X"},
     .saw = {"Error opening tollex.tot - no orders yet\r" + kBannerStart, kFarewell},
     .not_seen = {"\r> "}},
    {.name = "totals from a file shorter than its record: the bytes it lacks read as zero",
     .files = {{"tollex.tot", std::string("\x78\x00\x05\x00\x03\x00", 6)}},
     .options = {"--caller", "Mo Manager"},
     .script = {"H", "", "X"},
     .saw = {"   3 Today\r   0 Yesterday\r   0 This Month\r   0 Grand Total\r\r> ", kFarewell}},
    {.name = "hang-up as the totals are asked for: exit 1 at the first output",
     .files = {{"tollex.tot", std::string("\x78\x00\x05\x00\x03\x00", 6)}},
     .options = {"--caller", "Mo Manager"},
     .script = {"H", "@hangup"},
     .exit_code = 1,
     .last = kMenuPrompt},
    {.name = "a search without tollex.log: no word, the search menu again",
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "1", "ABC-12-345", "x", "X"},
     .saw = {kSearchMenuPrompt + kSearchCode + "\r\r  Search for Redemption Info", kFarewell},
     .not_seen = {"Press [ENTER]"}},
    {.name = "a search of a tollex.log that cannot be read: the same",
     .dirs = {"tollex.log"},
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "3", "Jo Caller", "x", "X"},
     .saw = {kSearchMenuPrompt + "Enter username: \r\r  Search for Redemption Info", kFarewell},
     .not_seen = {"Press [ENTER]"}},
    {.name = "a search that matches no line: only Press [ENTER]",
     .files = {{"tollex.log", kLogLineOfJo}},
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "1", "ZZZ-99-999", "", "x", "X"},
     .saw = {kSearchCode + "Press [ENTER]", kFarewell},
     .not_seen = {"Entry "}},
    {.name = "a search code of the wrong length: asked again without a message",
     .files = {{"tollex.log", kLogLineOfJo}},
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "1", "ABC", "x", "X"},
     .saw = {kSearchCode + kSearchCode + kBannerStart, kFarewell}},
    {.name = "a search menu reply other than x, 1, 2, 3: the search menu again",
     .files = {{"tollex.log", kLogLineOfJo}},
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "X", "9", "", "x", "X"},
     .saw = {kSearchMenuPrompt, kSearchMenuPrompt, kSearchMenuPrompt, kSearchMenuPrompt + kBannerStart, kFarewell}},
    {.name = "a read error in the information file: the page ends, and after its prompt the display",
     .read_errors = {"tollex.txt"},
     .script = {"I", "1", "", "X"},
     .saw = {"<Please Read the Following>\r\x1b[1;37m" + kPagePrompt + kBannerStart, kFarewell}},
    {.name = "a read error in tollex.log: a search finds nothing",
     .read_errors = {"tollex.log"},
     .options = {"--caller", "Mo Manager"},
     .script = {"S", "1", "ABC-12-345", "", "x", "X"},
     .saw = {kSearchCode + "Press [ENTER]", kFarewell},
     .not_seen = {"Entry "}},
    {.name = "totals shown from a tollex.tot with a read error: as for no file",
     .read_errors = {"tollex.tot"},
     .options = {"--caller", "Mo Manager"},
     .script = {"H", "X"},
     .saw = {"Error opening tollex.tot - no orders yet\r" + kBannerStart, kFarewell}},
    {.name = "no information file: named, back to the menu without a prompt",
     .script = {"I", "1", "X"},
     .saw = {"\x1b[1;31mHelp file 'tollex.txt' not found.\r" + kBannerStart, kFarewell},
     .not_seen = {kPagePrompt}},
};

INSTANTIATE_TEST_SUITE_P(ManagerAndInformation, FailureMatrix, testing::ValuesIn(kManagerAndInformationRows), test_name);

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

INSTANTIATE_TEST_SUITE_P(HostRequests, FailureMatrix, testing::ValuesIn(kHostRequestRows), test_name);

// The further requests, which only a probe door built on the host link makes; GAMES is the
// program it starts.
const std::pair<std::string, std::string> kGames = {"GAMES", test_door("started_program")};
const std::string kRefusedCommand(128, 'X');  // the kernel takes 127 characters

const Row kFurtherRequestRows[] = {
    {.name = "terminate while a word reply is awaited: exit 0 at once",
     // Word 0 is asked again without end; the terminate comes at one of those receives.
     .options = {"--word-reply", "7,0", "--terminate-at-receive", "6"},
     .door = "link_probe",
     .door_args = {"word12", "waitword", "exit:3"},
     .last = "word=7\r"},
    {.name = "a start the kernel refuses: -1, queue 1 as it was, the line logged all the same",
     .door = "link_probe",
     .door_args = {"start:" + kRefusedCommand},
     .saw = {"start=-1 queue1=0\r"},
     .activity = {"Starting door : XXXXXXXXX",
                  "marrick-sim: the command text has 128 characters; the kernel takes 127; the start is refused"}},
    {.name = "a captured start the kernel refuses: -1",
     .door = "link_probe",
     .door_args = {"captured:" + kRefusedCommand},
     .saw = {"captured=-1\r"},
     .activity = {"marrick-sim: the command text has 128 characters; the kernel takes 127; the start is refused"}},
    {.name = "carrier lost while a started program runs: exit 0",
     .links = {kGames},
     .script = {"go", "@hangup"},
     .door = "link_probe",
     .door_args = {"run:GAMES forever"},
     .not_seen = {"run="},
     .activity = {"Starting door : GAMES"}},
    {.name = "carrier lost while a captured program runs: exit 0",
     .links = {kGames},
     .idle_tick = true,
     .script = {"@idle", "@hangup"},
     .door = "link_probe",
     .door_args = {"captured:GAMES quiet"},
     .not_seen = {"captured="}},
    {.name = "q typed while a quittable word request waits: -1",
     .script = {"go", "@type q"},
     .door = "link_probe",
     .door_args = {"readline", "quittable"},
     .saw = {"line=go\r", "quittable=-1\r"}},
};

INSTANTIATE_TEST_SUITE_P(FurtherRequests, FailureMatrix, testing::ValuesIn(kFurtherRequestRows), test_name);

INSTANTIATE_TEST_SUITE_P(StartSelectionSearchAndInformation, FailureMatrix, testing::ValuesIn(kStartRows), test_name);

// ---- Redemption, account update and totals ----

const std::string kCodes = "4\r\nABC-12-345\r\nDEF-67-890\r\nGHI-24-680\r\nJKL-13-579\r\n";
const std::string kCodePrompt = "\x1b[1;37mEnter your code or 'quit': \x1b[1;34m";
// What a whole redemption of ABC-12-345 for Gold tier on 1 May 1993 (day 120) leaves.
const std::string kDupLine = "ABC-12-345\r\n";
const std::string kLogLine = "05/01/93: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n";
// A redemption that stands while its count is lost: credited, told of the totals, levelled.
const std::vector<std::string> kTotalsLostSaw = {"Updated your account:\r  Gold tier\r", "Error opening tollex.tot\r",
                                                 "You are now level 40\r", kFarewell};

const std::map<std::string, std::string> kCredited = {
    {"credits", "600"}, {"level", "40"}, {"expiry_day", "34120"}};  // day 34090 + 30

std::string totals(int day_of_year, int month, int today, int yesterday, int this_month, uint32_t grand) {
    std::string b(14, '\0');
    const int words[] = {day_of_year, month, today, yesterday, this_month};
    for (size_t i = 0; i < 5; ++i) {
        b[2 * i] = static_cast<char>(words[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>((words[i] >> 8) & 0xFF);
    }
    for (int i = 0; i < 4; ++i) b[10 + static_cast<size_t>(i)] = static_cast<char>((grand >> (8 * i)) & 0xFF);
    return b;
}

const std::vector<std::string> kRedeem = {"R", "1", "ABC-12-345", "X"};

const Row kRedemptionRows[] = {
    {.name = "a whole redemption, no used-codes file yet: the host is told, the code goes through",
     .files = {{"tollex.dat", kCodes}},
     .script = kRedeem,
     .saw = {"Updated your account:\r  Gold tier\r", "You are now level 40\r", kFarewell},
     .activity = {"Cannot open tollex.dup - may be 1st time", "Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    {.name = "q at the selection: back to the menu",
     .files = {{"tollex.dat", kCodes}},
     .script = {"R", "q", "X"},
     .saw = {kPick, kMenuPrompt, kFarewell}},
    {.name = "quit at the code prompt: exit 0, nothing more",
     .files = {{"tollex.dat", kCodes}},
     .script = {"R", "1", "QuIt", "X"},
     .last = kCodePrompt + "\x1b[1;37m"},
    {.name = "a code of the wrong length: told, and the selection again",
     .files = {{"tollex.dat", kCodes}},
     .script = {"R", "1", "ABC-12-34", "q", "X"},
     .saw = {"\x1b[1;37mInvalid code 'ABC-12-34'. Try again.\r", "Select call entry:\r", kMenuPrompt}},
    {.name = "a used-codes file that is there but cannot be read: the code is not taken",
     .files = {{"tollex.dat", kCodes}},
     .dirs = {"tollex.dup"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.dup\r"},
    {.name = "a used-codes file with a read error: the code is not taken",
     .files = {{"tollex.dat", kCodes}},
     .read_errors = {"tollex.dup"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.dup\r"},
    {.name = "a code already used (in another case): told, back to the menu",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", "DEF-67-890\r\nabc-12-345\r\n"}},
     .script = kRedeem,
     .saw = {"Someone already entered that code.\r", kMenuPrompt, kFarewell}},
    {.name = "the code list cannot be opened: exit 1, the account untouched",
     .files = {{"tollex.dup", ""}},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Cannot open 'tollex.dat'\r"},
    {.name = "a configuration of comments only: the redemption stops at the empty code-list path",
     .files = {{"tollex.cfg", "# nothing but comments\r\n"}, {"tollex.dup", ""}},
     .script = {"R", "ABC-12-345", "X"},
     .exit_code = 1,
     .last = "Cannot open ''\r"},
    // Not "INVALID Code": the list has not refused the code, it could not be read.
    {.name = "a code list with a read error: as for a list that cannot be opened",
     .files = {{"tollex.dup", ""}},
     .read_errors = {"tollex.dat"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Cannot open 'tollex.dat'\r"},
    {.name = "a code not in the list: told, the host too, back to the menu",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .script = {"R", "1", "ZZZ-99-999", "X"},
     .saw = {"INVALID Code: 'ZZZ-99-999' -  is invalid\r", kMenuPrompt, kFarewell},
     .activity = {"Entered invalid tollex code"}},
    {.name = "the store refused: told, the redemption goes on; only the logoff save would keep it",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--refuse-record", "3", "--no-logoff-save"},
     .script = kRedeem,
     .saw = {"Error on account update\r", "Updated your account:\r  Gold tier\r", kFarewell},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}}},
    {.name = "the old host's store refused: told the same way, the redemption goes on",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--host-version", "6.60", "--refuse-record", "3", "--no-logoff-save"},
     .script = kRedeem,
     .saw = {"Error on account update\r", "Updated your account:\r  Gold tier\r", kFarewell},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}}},
    // Output 18 is the store's error line.
    {.name = "carrier gone as the store's refusal is told: exit 1, the code recorded, logged and counted",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--refuse-record", "3", "--carrier-drop-at", "18"},
     .script = kRedeem,
     .exit_code = 1,
     .last = kCodePrompt + "\x1b[1;37m",
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    {.name = "the read refused: nothing stored, nothing said, the redemption goes on",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--refuse-record", "5", "--no-logoff-save"},
     .script = kRedeem,
     .saw = {"\x1b[1;37mUpdated your account:\r  Gold tier\r", kFarewell},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}}},
    // Another program holds the file, denying writes: the door reads it, but cannot append.
    {.name = "the used-codes file cannot be opened for appending: exit 1, nothing recorded or credited",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", "DEF-67-890\r\n"}},
     .options = {"--deny-write", "tollex.dup"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.dup\r"},
    {.name = "the redemption log cannot be opened for appending: exit 1, nothing recorded or credited",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}, {"tollex.log", kLogLineOfJo}},
     .options = {"--deny-write", "tollex.log"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.log\r"},
    {.name = "a redemption log that cannot be had at all (a directory): the same",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .dirs = {"tollex.log"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.log\r"},
    // A file size limit, as on a full disk: the opens succeed, a write goes out only as far as
    // the limit and then fails. 16 bytes hold tollex.dup's one line (12) but not a second.
    {.name = "the used-codes append cut short (a full disk): exit 1, the part line cut back, nothing credited",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", "DEF-67-890\r\n"}, {"tollex.log", kLogLineOfJo}},
     .options = {"--file-size-limit", "16"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.dup\r"},
    {.name = "the same with no redemption log yet: the log opened for the line is left empty",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", "DEF-67-890\r\n"}},
     .options = {"--file-size-limit", "16"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.dup\r",
     .after = {{"tollex.log", holds("")}}},
    // 60 bytes hold the code's line (12) but not a second log line after the 53 there.
    {.name = "the log append cut short (a full disk): the code recorded, the account credited, exit 1",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}, {"tollex.log", kLogLineOfJo}},
     .options = {"--file-size-limit", "60"},
     .script = kRedeem,
     .exit_code = 1,
     .last = "Could not update tollex.log\r",
     .activity = {"Could not update tollex.log: code 'ABC-12-345' credited to Jo Caller"},
     .after = {{"tollex.dup", holds(kDupLine)}},
     .record = kCredited},
    // A close that reports a failure after the bytes went out: what the file holds decides, as
    // for tollex.dup, so the grand total keeps up with the log's lines.
    {.name = "a failed close of the log after its line: the line stands, the code logged and counted",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--fail-close", "tollex.log"},
     .script = kRedeem,
     .saw = {"Updated your account:\r  Gold tier\r", "You are now level 40\r", kFarewell},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    {.name = "a failed close of the totals after the write: the count stands, nothing told",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}, {"tollex.tot", totals(120, 5, 3, 0, 3, 3)}},
     .options = {"--fail-close", "tollex.tot"},
     .script = kRedeem,
     .saw = {"Updated your account:\r  Gold tier\r", "You are now level 40\r", kFarewell},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 4, 0, 4, 4))}},
     .record = kCredited},
    // No limit fails the totals' write in a whole run: a limit that lets the log line (over 30
    // bytes) out lets the 14-byte record out too. LockedStretch.ATotalsWriteCutShortLeavesTheFileAsItWas
    // runs the count under a smaller one.
    {.name = "the totals cannot be opened for the write: told, this count lost, the rest stands",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}, {"tollex.tot", totals(120, 5, 3, 0, 3, 3)}},
     .options = {"--deny-write", "tollex.tot"},
     .script = kRedeem,
     .saw = kTotalsLostSaw,
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)}},
     .record = kCredited},
    {.name = "totals that are there but cannot be read (a directory): not counted over from zero",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .dirs = {"tollex.tot"},
     .script = kRedeem,
     .saw = kTotalsLostSaw,
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)}},
     .record = kCredited},
    {.name = "totals with a read error: not counted over from zero, the redemption stands",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .read_errors = {"tollex.tot"},
     .script = kRedeem,
     .saw = kTotalsLostSaw,
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)}},
     .record = kCredited},
    {.name = "a totals file shorter than its record: the bytes it lacks read as zero",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}, {"tollex.tot", totals(120, 5, 7, 0, 0, 0).substr(0, 6)}},
     .script = kRedeem,
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 8, 0, 1, 1))}},
     .record = kCredited},
    {.name = "today's day number 0 (a year after 2078): the days go on the stored expiry",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--set", "expiry_day=100", "--clock", "2080-03-05T10:00:00"},
     .script = kRedeem,
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)},
               {"tollex.log", holds("03/05/180: ABC-12-345: Jo Caller: 40 lvl 'Gold tier'\r\n")},
               {"tollex.tot", holds(totals(64, 3, 1, 0, 1, 1))}},
     .record = {{"credits", "600"}, {"level", "40"}, {"expiry_day", "130"}}},
    // The old host's reply comes on the input queue, where the terminate comes too: once the code
    // is recorded, the redemption runs to its end, and the door ends at its next wait.
    {.name = "terminate while the old host's record reply is awaited: the redemption ends, then exit 0",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--host-version", "6.60"},
     .script = {"R", "1", "ABC-12-345", "@terminate"},
     .saw = {"Updated your account:\r  Gold tier\r", "You are now level 40\r"},
     .last = kMenuPrompt,
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    // The new host's store never completes: the door waits on, as the host owns the record
    // request's buffers until it sets the word; only the host's own watchdog ends it once the
    // caller has gone. The live record was credited before the wait and is saved at logoff; the
    // code was counted with its log line.
    {.name = "the new host never completes the record request: the door waits until the host ends it",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--no-record-completion"},
     .idle_tick = true,
     .script = {"R", "1", "ABC-12-345", "@idle", "@hangup"},
     .exit_code = 128 + 9,
     .last = kCodePrompt + "\x1b[1;37m",
     .activity = {"marrick-sim: the door " + paywick_path() + " did not end after its caller hung up; it is ended"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    // X is typed as soon as the code is in, so it waits on the input queue while the door stores
    // the account: the old host's wait drops it, the new host's leaves it for the menu.
    {.name = "a line typed while the old host's record reply is awaited is dropped",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .options = {"--host-version", "6.60"},
     .script = {"R", "1", "ABC-12-345", "@type X", "I", "q", "X"},
     .saw = {"You are now level 40\r", "Select call entry:\r", kFarewell},
     .times = {{"Select call entry:\r", 2}},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    {.name = "the same line while the new host stores the account is kept for the menu",
     .files = {{"tollex.dat", kCodes}, {"tollex.dup", ""}},
     .script = {"R", "1", "ABC-12-345", "@type X", "I", "q", "X"},
     .saw = {"You are now level 40\r", kFarewell},
     .times = {{"Select call entry:\r", 1}},
     .activity = {"Entered correct tollex code"},
     .after = {{"tollex.dup", holds(kDupLine)}, {"tollex.log", holds(kLogLine)},
               {"tollex.tot", holds(totals(120, 5, 1, 0, 1, 1))}},
     .record = kCredited},
    {.name = "terminate at the totals prompt: exit 0",
     .files = {{"tollex.tot", totals(120, 5, 3, 2, 9, 40)}},
     .options = {"--caller", "Mo Manager"},
     .script = {"H", "@terminate"},
     .saw = {"   3 Today\r   2 Yesterday\r   9 This Month\r   40 Grand Total\r"},
     .last = "\r> "},
};

INSTANTIATE_TEST_SUITE_P(RedemptionAccountAndTotals, FailureMatrix, testing::ValuesIn(kRedemptionRows), test_name);

}  // namespace
}  // namespace session
