// The door's start and main menu, as a caller meets them through marrick-sim.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "fixtures.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

// These tests cover the door from attaching to its host through the main menu to its exit, plus
// two runs that never reach a menu. Each writes the configuration it needs, feeds scripted
// replies, and judges the run by exit code and transcript. The number of menu prompts serves as
// the measure of what happened: every reply that does not leave brings one more. Script entries
// that begin with @ stand for events such as a hang-up or a terminate request, not for typed
// replies.
const std::string kFarewell = "Thank you for using the Paywick.\r";
const std::string kPrompt = "                Enter Option: \x1b[1;37m";

// Either a name match, ignoring case, or the manager bit is enough to bring up the two extra menu
// lines.
TEST(DoorStart, ManagerSeesTotalsAndSearch) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool manager;
    };
    const Case cases[] = {
        {"name differs only in case", {"--caller", "sYSOP"}, true},
        {"manager bit", {"--caller", "Jo Caller", "--set", "manager_bit=1"}, true},
        {"plain caller", {"--caller", "Jo Caller"}, false},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config("Sysop"));
        const Result r = s.run({"X"}, c.options);
        EXPECT_EQ(r.exit_code, 0) << c.what << r.err;
        // The two lines are sought as one string, so they must stand next to each other and in
        // this order.
        const bool shows = r.transcript.find("H) ... How many redeemed codes\r            S) ... "
                                             "Search for redeemed codes\r") != std::string::npos;
        EXPECT_EQ(shows, c.manager) << c.what;
    }
}

// The manager's name comes from the configuration, so without that file the name Sysop carries no
// rights and only the bit counts.
TEST(DoorStart, WithoutConfigurationOnlyTheManagerBitMakesAManager) {
    Session s;
    Result r = s.run({"X"}, {"--caller", "Sysop"});
    // Position 0 means the notice about the missing file comes before any other output.
    EXPECT_EQ(r.transcript.find("Using defaults....file 'tollex.cfg' not found\r"), 0u);
    EXPECT_EQ(r.transcript.find("H) ..."), std::string::npos);
    r = s.run({"X"}, {"--caller", "Sysop", "--set", "manager_bit=1"});
    EXPECT_NE(r.transcript.find("H) ..."), std::string::npos);
}

// Only the first letter decides, in either case: "xyz" leaves, "exit" does not.
TEST(MainMenu, AnswersThatLeave) {
    struct Case {
        std::string answer;
        bool leaves;
    };
    const Case cases[] = {{"x", true}, {"X", true}, {"xyz", true}, {"Xit", true}, {"exit", false}};
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        // A caller who does not leave runs out of script lines and hangs up at the next prompt.
        const Result r = s.run({c.answer});
        EXPECT_EQ(r.exit_code, 0) << c.answer;
        // The size is checked first because the subtraction is unsigned: on a shorter transcript
        // it would wrap round and compare() would throw.
        const bool farewell = r.transcript.size() >= kFarewell.size() &&
                              r.transcript.compare(r.transcript.size() - kFarewell.size(),
                                                   kFarewell.size(), kFarewell) == 0;
        EXPECT_EQ(farewell, c.leaves) << c.answer;
        EXPECT_EQ(count(r.transcript, kPrompt), c.leaves ? 1u : 2u) << c.answer;
    }
}

// Seven replies that each bring the menu back, then X, make eight prompts. Were the X of "abcdeX"
// read as a reply of its own, the door would leave at the fifth.
TEST(MainMenu, UnmatchedAnswersShowTheMenuAgain) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    // "abcdeX" is cut to five characters: its X is not read as a second answer. A line longer
    // than the host's frame is cut by the host.
    const Result r = s.run({"i ", "info", "", "abcdeX", std::string(3000, 'q'), "h", "s", "X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.transcript, kPrompt), 8u);
    EXPECT_EQ(count(r.transcript, kFarewell), 1u);
}

TEST(MainMenu, TerminateWhileWaitingEndsQuietly) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    const Result r = s.run({"i", "@terminate"});
    EXPECT_EQ(r.exit_code, 0);
    // The menu was shown twice and nothing followed the second prompt.
    EXPECT_EQ(count(r.transcript, kPrompt), 2u);
    // The last prompt ends exactly where the transcript ends, so no farewell or other text came
    // after it.
    EXPECT_EQ(r.transcript.rfind(kPrompt), r.transcript.size() - kPrompt.size());
}

// Here the line drops when the door still has output to send, and it exits with 1. A caller who
// hangs up while the door waits at a prompt gives 0, as in AnswersThatLeave.
TEST(MainMenu, HangUpBeforeAnOutputEndsWithOne) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    const Result r = s.run({"i", "@hangup"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count(r.transcript, kPrompt), 1u);
    EXPECT_EQ(r.transcript.rfind(kPrompt), r.transcript.size() - kPrompt.size());
}

// Each of these endings counts as orderly: exit code 0 and not one byte sent to the caller. An
// empty version text ends the door just as a missing reply does.
TEST(Attach, EndingsBeforeTheMenu) {
    struct Case {
        const char* what;
        std::vector<std::string> script;
        std::vector<std::string> options;
    };
    // The cases that must sit out a wait raise the clock rate to keep the test short; the
    // terminate request ends its wait by itself.
    const Case cases[] = {
        {"no go-ahead in 20 s of the machine's clock", {"X"}, {"--no-go-ahead", "--clock-rate", "200"}},
        {"terminate at attach", {"X"}, {"--terminate-at-attach"}},
        {"no version reply", {"X"}, {"--no-version-reply", "--clock-rate", "50"}},
        {"terminate during the version wait", {"@terminate", "X"}, {"--no-version-reply"}},
        {"an empty version text", {"X"}, {"--host-version", ""}},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        const Result r = s.run(c.script, c.options);
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.transcript, "") << c.what;
    }
}

// The reply "i" meets the first menu and "X" the second, hence two prompts.
TEST(Attach, LineTypedDuringTheVersionWaitIsDropped) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    // Had "X" been kept, the door would have left at the first menu.
    const Result r = s.run({"@type X", "i", "X"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count(r.transcript, kPrompt), 2u);
}

// The first nine characters of "7.05-beta-build" are "7.05-beta"; the full stop after them belongs
// to the door's own sentence.
TEST(Attach, LongVersionTextKeepsNineCharacters) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    const Result r = s.run({"X"}, {"--host-version", "7.05-beta-build"});
    EXPECT_NE(r.transcript.find("Marrick BBS 7.05-beta. "), std::string::npos);
}

// The switch stands between the two paths to show that it is not taken for one. The manager's menu
// line appears only if first.cfg was read, since second.cfg names someone else.
TEST(DoorStart, CommandLineChoosesVariantAndConfiguration) {
    Session s;
    s.write("first.cfg", one_entry_config("Sysop"));
    s.write("second.cfg", one_entry_config("Nobody"));
    // The switch in any case picks VORN; of two paths the leftmost is read (Sysop is its manager).
    const Result r = s.run({"X"}, {}, "", {"first.cfg", "/VoRn", "second.cfg"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.transcript.find("         Paywick V1.7 for VORN\r"), std::string::npos);
    EXPECT_NE(r.transcript.find("H) ... How many redeemed codes"), std::string::npos);
}

// Started straight from the shell, without the simulator, the door reports that no host is running
// and still exits with 0.
TEST(Paywick, ByHandFindsNoHost) {
    Session s;
    const std::string command = paywick_path() + " > " + s.path("out.txt") + " 2>&1";
    // std::system returns a wait status, not the exit code, so WEXITSTATUS has to extract it.
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(s.read("out.txt"), "Marrick BBS 7.05 not running.\n");
}

TEST(Paywick, OverlongConfigurationPathIsRefused) {
    Session s;
    // One character over the limit of 255. The refusal is looked for in the program's own output,
    // as the caller's transcript stays empty.
    const Result r = s.run({"X"}, {}, "", {std::string(256, 'c')});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.transcript, "");
    EXPECT_NE(r.out.find("at most 255 characters"), std::string::npos) << r.out;
}


}  // namespace
}  // namespace session
