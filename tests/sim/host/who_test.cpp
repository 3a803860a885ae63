// The who file the running host publishes, and `marrick-sim who` reading it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "sim/machine/machine_clock.h"
#include "sim/host/who_file.h"
#include "sim_session.h"
#include "user_records.h"

namespace {

// Node 3 is put in before node 1, so that a sorted listing can be told from one in file order. It
// also has no name and came 60 seconds later. The pid is the test's own, a process sure to be
// alive while the command looks for it.
sim::WhoBoard board() {
    sim::WhoBoard b;
    b.host_pid = getpid();
    b.listen = "127.0.0.1:2323";
    b.node_count = 8;
    const int64_t at = *sim::parse_clock_text("2026-12-22T05:01:33");
    b.entries.push_back({3, false, at + 60 * sim::kMicrosPerSecond, "127.0.0.1:40114", "telnet", ""});
    b.entries.push_back({1, true, at, "127.0.0.1:40112", "ssh", "Jo Caller"});
    return b;
}

TEST(Who, FileRoundTripsAndLists) {
    const sim::WhoBoard b = board();
    sim::WhoBoard read;
    // The parser returns an error text, so no value means success.
    ASSERT_FALSE(sim::parse_who_file(sim::format_who_file(b), read).has_value());
    EXPECT_EQ(read.host_pid, b.host_pid);
    EXPECT_EQ(read.listen, b.listen);
    ASSERT_EQ(read.entries.size(), 2u);
    // The file keeps the board's order, with node 1 still second. Sorting by node is left to the
    // listing below.
    EXPECT_EQ(read.entries[1].name, "Jo Caller");
    EXPECT_EQ(read.entries[1].front, "ssh");
    EXPECT_EQ(read.entries[1].since_micros, b.entries[1].since_micros);
    // "2 of 8" is the number of entries against node_count, and an entry with an empty name is
    // shown as "(logging in)".
    EXPECT_EQ(sim::format_who_listing(read),
              "Marrick BBS on 127.0.0.1:2323: 2 of 8 nodes in use\n"
              "node  since                from             front   user\n"
              "   1  2026-12-22 05:01:33  127.0.0.1:40112  ssh     Jo Caller\n"
              "   3  2026-12-22 05:02:33  127.0.0.1:40114  telnet  (logging in)\n");
    read.entries.clear();
    EXPECT_EQ(sim::format_who_listing(read), "Marrick BBS on 127.0.0.1:2323: no callers, 8 nodes free\n");
    // A line as a host wrote it before the front was told: read, with no front.
    ASSERT_FALSE(sim::parse_who_file("marrick-sim who\nhost\t1\tx\t8\nnode\t2\tdoor\t2026-12-22 05:01:33\tx\tJo Caller\n",
                                     read)
                     .has_value());
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].name, "Jo Caller");
    EXPECT_EQ(read.entries[0].front, "");
    // An empty front is listed as "-", which keeps the columns in line.
    EXPECT_NE(sim::format_who_listing(read).find("  x     -       Jo Caller\n"), std::string::npos)
        << sim::format_who_listing(read);
    // In turn: an empty file, a wrong first line, a node line with no host line before it, and a
    // state that is not known.
    for (const char* bad : {"", "who\n", "marrick-sim who\nnode\t1\tdoor\t2026-12-22 05:01:33\tx\tJo\n",
                            "marrick-sim who\nhost\t1\tx\t8\nnode\t1\tsleeping\t2026-12-22 05:01:33\tx\tJo\n"}) {
        EXPECT_TRUE(sim::parse_who_file(bad, read).has_value()) << bad;
    }
}

// Takes the command through three states of one directory: no who file, a file whose host is
// alive, and a file whose host has died. Only the second exits with 0.
TEST(Who, CommandTellsARunningHostFromAGoneOne) {
    testsupport::Session s;
    testsupport::Result r = s.run_raw({"who", "--dir", s.dir()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no host is running"), std::string::npos);

    sim::WhoBoard b = board();
    ASSERT_FALSE(sim::write_who_file(sim::who_path_for(s.dir()), b).has_value());
    r = s.run_raw({"who", "--dir", s.dir()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("   1  2026-12-22 05:01:33  127.0.0.1:40112  ssh     Jo Caller\n"), std::string::npos) << r.out;

    // A host killed outright leaves its file behind; its process is gone.
    b.host_pid = 0x7ffffff0;
    // 0x7ffffff0 is over two thousand million, far above the highest pid Linux gives out, so no
    // process can have it.
    ASSERT_FALSE(sim::write_who_file(sim::who_path_for(s.dir()), b).has_value());
    r = s.run_raw({"who", "--dir", s.dir()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is gone"), std::string::npos) << r.err;
}

// The steps share one directory and run in order. "ann other" is refused only because the first
// step stored "Ann Other", and Jo Caller begins with a user record alone, so add is refused while
// passwd gives the first password.
TEST(Accounts, UserAddAndPasswdFromStandardInput) {
    testsupport::Session s;
    s.write("users.dat", testsupport::user_record("Jo Caller", 5));
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string says;
    };
    const std::vector<Step> steps = {
        {{"user", "add", "Ann Other"}, "sesame99\n", 0, "stored"},
        {{"user", "add", "ann other"}, "sesame99\n", 1, "already has an account"},
        {{"user", "add", "Jo Caller"}, "sesame99\n", 1, "already has an account"},  // a record, no password yet
        {{"user", "add", "Bo"}, "short\n", 1, "6 characters or more"},
        {{"user", "add", "Bo"}, "", 1, "no password"},
        {{"user", "add", " Bo"}, "sesame99\n", 1, "blank"},
        {{"user", "passwd", "jo caller"}, "another1\r\n", 0, "stored"},
        {{"user", "passwd", "Nobody"}, "another1\n", 1, "no user"},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = step.args;
        // The directory goes after the step's own words, which keeps the scratch path out of the
        // table.
        args.insert(args.end(), {"--dir", s.dir()});
        const testsupport::Result r = s.run_raw(args, step.input);
        EXPECT_EQ(r.exit_code, step.exit_code) << step.args[2] << ": " << r.err;
        // Success is reported on the error stream as well, so "stored" is looked for there too.
        EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
    }
    const std::string stored = s.read("passwords.dat");
    EXPECT_EQ(stored.find("sesame99"), std::string::npos);
    EXPECT_EQ(stored.find("another1"), std::string::npos);
    // The record's own spelling of the name is kept, not the sysop's.
    EXPECT_NE(stored.find("Ann Other:$"), std::string::npos) << stored;
    // The leading newline shows that this entry starts a line of its own after the first. The step
    // typed "jo caller", yet the record's capitals are what is written.
    EXPECT_NE(stored.find("\nJo Caller:$"), std::string::npos) << stored;
}

}  // namespace
