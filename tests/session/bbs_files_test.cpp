// Who may use a BBS directory's files: the host serves only a directory its owner alone can
// write, writes nothing through a link, init makes everything its owner's alone, a command run
// as root leaves each file with the service's owner, and check names what the owner could not
// use or others could write.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "run_process.h"
#include "sim_session.h"

namespace session {
namespace {

using namespace testsupport;

// The account the tests give files away to, as root.
constexpr uid_t kOther = 65534;
constexpr gid_t kOtherGroup = 65534;

Result init(const Session& s, const std::string& dir) {
    return s.run_raw({"init", dir, "--system", "Harbour Lights BBS", "--manager", "Sysop"}, "sesame99\n");
}

struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

mode_t mode_of(const std::string& path) { return status_of(path).st_mode & 07777; }

TEST(BbsFiles, TheHostRefusesADirectoryOthersMayWrite) {
    Session s;
    const struct {
        mode_t mode;
        const char* said;
    } cases[] = {
        {0770, "can be written by its group (mode 0770)"},
        {0702, "can be written by others (mode 0702)"},
        {01777, "can be written by its group and others (mode 1777)"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(s.dir().c_str(), c.mode), 0);
        const Result r = s.run({"X"});
        EXPECT_EQ(r.exit_code, 64) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        EXPECT_FALSE(s.exists("users.dat")) << c.said;
    }
    ASSERT_EQ(chmod(s.dir().c_str(), 0755), 0);
    EXPECT_EQ(s.run({"X"}).exit_code, 0);
}

// What a link in the directory names is never written: the host refuses a file that is a link,
// or puts a file of its own in the link's place.
TEST(BbsFiles, LinksInTheDirectoryAreNeverWrittenThrough) {
    const struct {
        const char* link;
        std::vector<std::string> args;  // empty: a call through the door
        int exit_code;
    } cases[] = {
        {"activity.log", {}, 0},
        {"users.dat.host", {}, 0},
        {"users.dat", {}, 64},
        {"passwords.dat", {"user", "passwd", "Sysop"}, 64},
        {"passwords.dat.new", {"user", "passwd", "Sysop"}, 0},
    };
    for (const auto& c : cases) {
        Session s;
        ASSERT_EQ(init(s, s.dir()).exit_code, 0);
        ScratchDir elsewhere;
        elsewhere.write("victim", "not the host's\n");
        std::filesystem::remove(s.path(c.link));
        ASSERT_EQ(symlink(elsewhere.path("victim").c_str(), s.path(c.link).c_str()), 0);
        std::vector<std::string> args = c.args;
        if (!args.empty()) args.insert(args.end(), {"--dir", s.dir()});
        const Result r = args.empty() ? s.run({"X"}) : s.run_raw(args, "another99\n");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.link << ": " << r.err;
        EXPECT_EQ(elsewhere.read("victim"), "not the host's\n") << c.link;
    }
}

TEST(BbsFiles, InitMakesTheDirectoryAndItsFilesTheOwnersAloneAndTakesBackWhatItMade) {
    Session s;
    const std::string dir = s.path("srv/bbs/main");
    ASSERT_EQ(init(s, dir).exit_code, 0);
    EXPECT_EQ(mode_of(dir), 0700u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 5u);

    // A refused password leaves no folder init made, above DIR either.
    const Result bad = s.run_raw({"init", s.path("a/b/new"), "--system", "X", "--manager", "Sysop"}, "short\n");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(s.exists("a"));
    // Folders that were there stay.
    const Result beside = s.run_raw({"init", s.path("srv/other"), "--system", "X", "--manager", "Sysop"}, "short\n");
    EXPECT_EQ(beside.exit_code, 1);
    EXPECT_FALSE(s.exists("srv/other"));
    EXPECT_TRUE(s.exists("srv/bbs/main/tollex.cfg"));
}

// A sysop's commands run as root (init into the service's directory, user add, passwd, key add)
// leave every file the service's own: the host, which runs as the directory's owner, reads them.
TEST(BbsFiles, CommandsRunAsRootLeaveEachFileWithTheDirectorysOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    Session s;
    const std::string dir = s.path("bbs");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), kOther, kOtherGroup), 0);
    ASSERT_EQ(init(s, dir).exit_code, 0);
    const Result added = s.run_raw({"user", "add", "Jo Caller", "--dir", dir}, "secret99\n");
    ASSERT_EQ(added.exit_code, 0) << added.err;
    const Result changed = s.run_raw({"user", "passwd", "Sysop", "--dir", dir}, "another99\n");
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    ScratchDir keys;
    ASSERT_EQ(run_process("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", keys.path("id")}, "", 30)
                  .exit_code,
              0);
    const Result key = s.run_raw({"user", "key", "add", "Jo Caller", "--dir", dir}, keys.read("id.pub"));
    ASSERT_EQ(key.exit_code, 0) << key.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const struct stat st = status_of(entry.path());
        EXPECT_EQ(st.st_uid, kOther) << entry.path();
        EXPECT_EQ(st.st_gid, kOtherGroup) << entry.path();
    }

    // A file of another owner keeps that owner when replaced.
    ASSERT_EQ(chown((dir + "/passwords.dat").c_str(), kOther, 0), 0);
    ASSERT_EQ(s.run_raw({"user", "passwd", "Sysop", "--dir", dir}, "third999\n").exit_code, 0);
    EXPECT_EQ(status_of(dir + "/passwords.dat").st_gid, 0u);
    const Result fine = s.run_raw({"check", "--dir", dir});
    EXPECT_EQ(fine.exit_code, 0) << fine.out;
}

// check judges each file as the directory's owner would meet it, whoever runs check.
TEST(BbsFiles, CheckNamesWhatTheOwnerCouldNotUseAndWhatOthersMayWrite) {
    Session s;
    ASSERT_EQ(init(s, s.dir()).exit_code, 0);
    const bool root = geteuid() == 0;
    if (root) {
        // Root may use any file: the directory is given to another account to be judged as it.
        for (const auto& entry : std::filesystem::directory_iterator(s.dir())) {
            ASSERT_EQ(chown(entry.path().c_str(), kOther, kOtherGroup), 0);
        }
        ASSERT_EQ(chown(s.dir().c_str(), kOther, kOtherGroup), 0);
    }
    ASSERT_EQ(s.run_raw({"check", "--dir", s.dir()}).exit_code, 0);
    const std::string owner = std::to_string(root ? kOther : geteuid());
    const struct {
        const char* file;  // empty: the directory
        mode_t mode;
        bool root_owns;  // given to root, which the owner is not
        std::string line;  // empty: nothing to say
    } cases[] = {
        {"tollex.cfg", 0620, false, "tollex.cfg: can be written by its group (mode 0620); chmod go-w it"},
        {"tollex.dat", 0602, false, "tollex.dat: can be written by others (mode 0602); chmod go-w it"},
        {"", 0770, false, "can be written by its group (mode 0770): the host will not serve it"},
        {"users.dat", 0400, false, "mode 0400: the directory's owner, uid " + owner + ", cannot write it"},
        {"tollex.cfg", 0400, false, ""},  // read-only configuration: the programs only read it
        {"tollex.txt", 0200, false, "mode 0200: the directory's owner, uid " + owner + ", cannot read it"},
        {"passwords.dat", 0600, true, "owned by uid 0, group 0, mode 0600: the directory's owner, uid " + owner +
                                          ", cannot read or write it"},
    };
    for (const auto& c : cases) {
        if (c.root_owns && !root) continue;
        const std::string path = *c.file == '\0' ? s.dir() : s.path(c.file);
        const struct stat was = status_of(path);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.root_owns) {
            ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
        }
        const Result r = s.run_raw({"check", "--dir", s.dir()});
        if (c.line.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 1) << c.line;
            EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "\n" << r.out;
        }
        ASSERT_EQ(chmod(path.c_str(), was.st_mode & 07777), 0);
        if (c.root_owns) {
            ASSERT_EQ(chown(path.c_str(), was.st_uid, was.st_gid), 0);
        }
    }
}

}  // namespace
}  // namespace session
