// The caller's account: a redeemed entry changes the live record, and the host stores it, by the
// request that the host's version calls for.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "wire/host_contract.h"
#include "golden.h"
#include "sim_session.h"
#include "user_records.h"

namespace session {
namespace {

using namespace testsupport;

using testsupport::user_record;

// Builds one 64-byte record of the alias file: the user name at offset 0, the alias at offset 32,
// zeros in the rest. Nothing checks the lengths: a user name over 32 bytes would run into the
// alias, and an alias over 32 bytes would write past the string.
std::string alias_record(const std::string& user, const std::string& alias) {
    std::string bytes(64, '\0');
    std::memcpy(bytes.data(), user.data(), user.size());
    std::memcpy(bytes.data() + 32, alias.data(), alias.size());
    return bytes;
}

// Splits each line at its first '=', so a value may itself hold one. Lines without '=' are skipped
// and a repeated field keeps its last value. A field that is absent reads as an empty string
// through operator[], so a comparison with it fails instead of throwing.
std::map<std::string, std::string> fields(const std::string& lines) {
    std::map<std::string, std::string> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

class AccountSession : public ::testing::Test {
protected:
    void SetUp() override {
        s.write("tollex.cfg", one_entry_config());  // level 40, 30 days, 500 credits
        // Jo starts with 100 credits at level 10, so one redemption has to give 100 + 500 = 600
        // credits and level 40.
        s.write("users.dat", user_record("Jo Caller", 100, 10) + user_record("Sysop", 0, 255));
    }
    Result apply(const std::vector<std::string>& script, std::vector<std::string> options,
                 const std::string& times = "1") {
        // With the logoff save off, a change in users.dat can only come from the store made during
        // the session. live.txt receives the live record, which lets a test tell the two apart.
        options.insert(options.end(), {"--caller", "Jo Caller", "--no-logoff-save",
                                       "--record-out", s.path("live.txt")});
        return s.run(script, options, test_door("account_probe"), {"apply", times});
    }
    // Reads the record back from disk through marrick-sim itself. A failed lookup is a non-fatal
    // failure, so the comparisons in the calling test still run.
    std::map<std::string, std::string> stored(const std::string& name = "Jo Caller") {
        const Result r = s.run_raw({"user", "show", name, "--users", s.path("users.dat")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return fields(r.out);
    }
    Session s;
};

// The boundary lies between 6.64 and 6.65. 10.00 is expected on the old path although its number
// is higher, which agrees with comparing the text: '1' sorts before '6'.
TEST_F(AccountSession, StoreTakesThePathTheHostVersionCallsFor) {
    // A line typed while the door waits for the store is lost on the old path (the door drops
    // every frame but the reply) and kept on the new one (the door only yields).
    struct Case {
        const char* version;
        bool old_path;
    };
    for (const Case& c : {Case{"6.64", true}, Case{"5.9", true}, Case{"10.00", true},
                          Case{"6.65", false}, Case{"6.66", false}, Case{"7.05", false}}) {
        // Puts users.dat back to 100 credits for each version; without it the second case would
        // start from the stored 600 and end at 1100.
        SetUp();
        const Result r = apply({"go", "@type typed-during-store", "fresh"}, {"--host-version", c.version});
        EXPECT_EQ(r.exit_code, 0) << c.version << r.err;
        EXPECT_NE(r.transcript.find(c.old_path ? "next line: fresh\r" : "next line: typed-during-store\r"),
                  std::string::npos)
            << c.version << "\n" << encode_readable(r.transcript);
        auto record = stored();
        EXPECT_EQ(record["credits"], "600") << c.version;
        EXPECT_EQ(record["level"], "40") << c.version;
        EXPECT_EQ(record["user_name"], "Jo Caller");
        EXPECT_EQ(stored("Sysop")["level"], "255") << "another caller's record is untouched";
    }
}

// Here the live and the stored record part: the redemption adds its 500 in memory, the refused
// read ends the store without a message, and users.dat keeps 100.
TEST_F(AccountSession, RefusedReadStoresNothingAndSaysNothing) {
    const Result r = apply({"go", "x"}, {"--refuse-record", "5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript.find("Error on account update"), std::string::npos);
    EXPECT_NE(r.transcript.find("applied\r"), std::string::npos);
    EXPECT_EQ(stored()["credits"], "100");
    EXPECT_EQ(fields(s.read("live.txt"))["credits"], "600") << "the live record changed";
}

TEST_F(AccountSession, RefusedWriteTellsTheCaller) {
    for (const char* version : {"6.64", "7.05"}) {
        SetUp();
        const Result r = apply({"go", "x"}, {"--refuse-record", "3", "--host-version", version});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The error stands directly before the probe's own line: the caller is told, and the door
        // then goes on. The two versions cover one store path each.
        EXPECT_NE(r.transcript.find("Error on account update\rapplied\r"), std::string::npos) << version;
        EXPECT_EQ(stored()["credits"], "100") << version;
        EXPECT_EQ(fields(s.read("live.txt"))["credits"], "600") << version;
    }
}

// The missing "applied" shows that the door ended inside the wait and did not first finish the
// redemption.
TEST_F(AccountSession, TerminateWhileTheOldPathWaitsEndsWithZero) {
    const Result r = apply({"go", "@terminate", "x"}, {"--host-version", "6.60"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript.find("applied"), std::string::npos);
}

TEST_F(AccountSession, TwoApplicationsAddTwice) {
    const Result r = apply({"go", "x"}, {}, "2");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 100 + 2 * 500: the second application builds on the result of the first. Starting again from
    // the original record would leave 600.
    EXPECT_EQ(stored()["credits"], "1100");
}

TEST_F(AccountSession, LogoffSavesTheLiveRecord) {
    // Runs without apply(), which would switch off the very save under test. The caller's name is
    // in lower case, yet the record filed as "Jo Caller" is the one updated.
    const Result r = s.run({"X"}, {"--caller", "jo caller", "--set", "credits=777"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(stored()["credits"], "777");
}

// Uses no fixture, so there is no users.dat beforehand. The store can succeed only if logon has
// already filed the caller, and the 500 credits are the entry's alone.
TEST(NewCaller, IsFiledAtLogonSoTheFirstStoreFindsTheRecord) {
    Session s;
    s.write("tollex.cfg", one_entry_config());
    const Result r = s.run({"go", "x"}, {"--caller", "New Person", "--no-logoff-save"},
                           test_door("account_probe"), {"apply"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.transcript.find("Error on account update"), std::string::npos);
    const Result shown = s.run_raw({"user", "show", "New Person", "--users", s.path("users.dat")});
    EXPECT_EQ(fields(shown.out)["credits"], "500") << shown.err;
}

TEST(FindUserRecord, AliasesAndLongNames) {
    const std::string long_name(40, 'L');
    struct Case {
        std::string looked_up;
        std::string shown;
    };
    const Case cases[] = {
        {"The Captain", "find 1 'Jo Caller'"},        // file 5 turns the alias into the user name
        {"jo caller", "find 1 'Jo Caller'"},          // not in file 5: file 0 with the name as it is
        {long_name, "find 1 '" + long_name.substr(0, 31) + "'"},  // only the first 31 count
        {"Nobody Here", "find 0 ''"},
    };
    for (const Case& c : cases) {
        Session s;
        s.write("tollex.cfg", one_entry_config());
        // The second record is filed under 31 characters, so the 40-character lookup can match it
        // only after being cut to the same length.
        s.write("users.dat", user_record("Jo Caller", 1, 1) + user_record(long_name.substr(0, 31), 2, 2));
        s.write("aliases.dat", alias_record("Jo Caller", "The Captain"));
        const Result r = s.run({}, {"--no-logoff-save"}, test_door("account_probe"), {"find", c.looked_up});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.transcript.find(c.shown + "\r"), std::string::npos)
            << c.looked_up << "\n" << encode_readable(r.transcript);
    }
}

TEST(UserFile, SizeNotAMultipleOfTheRecordIsRefused) {
    Session s;
    // The bytes are all zero and the check is on the length; the message has to name the file at
    // fault.
    s.write("users.dat", std::string(621, '\0'));
    const Result r = s.run({"X"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find("users.dat"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace session
