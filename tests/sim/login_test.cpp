// The host's login dialogue stepped through without a socket, and the password store and its
// hashes on real files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "sim/host/login_dialogue.h"
#include "sim/host/login_limits.h"
#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/host/password_worker.h"
#include "sim/fronts/telnet_listener.h"
#include "sim/machine/user_store.h"

namespace {

using sim::LoginDialogue;
using Next = LoginDialogue::Next;
namespace text = sim::login_text;

// Makes a std::string of a text constant, since joining texts with + needs one on at least one
// side.
std::string s(std::string_view v) { return std::string(v); }

// Builds a dialogue whose lookup knows just the given names, compared without regard to case. The
// set is captured by value because the parameter is gone once this function returns, while the
// dialogue still calls the lookup.
LoginDialogue dialogue(std::set<std::string> taken = {"Jo Caller"}) {
    return LoginDialogue([taken](std::string_view name) {
        for (const std::string& t : taken) {
            if (sim::names_equal_folded(t, name)) return true;
        }
        return false;
    });
}

// The dialogue does not check a password itself. It hands name and password out in a Verify step
// and goes on when the host answers with on_verified().
TEST(Login, KnownNameAndPassword) {
    LoginDialogue d = dialogue();
    LoginDialogue::Step step = d.start();
    EXPECT_EQ(step.next, Next::ReadLine);
    EXPECT_EQ(step.text, text::kUserName);
    EXPECT_FALSE(step.hide_input);
    // Blanks around the name are dropped, as the name in the Verify step shows.
    step = d.on_line("  Jo Caller ");
    EXPECT_EQ(step.text, text::kPassword);
    EXPECT_TRUE(step.hide_input);
    step = d.on_line("secret99");
    EXPECT_EQ(step.next, Next::Verify);
    EXPECT_EQ(step.name, "Jo Caller");
    EXPECT_EQ(step.password, "secret99");
    // Nothing is sent to the caller while the answer is awaited.
    EXPECT_EQ(step.text, "");
    step = d.on_verified(true);
    EXPECT_EQ(step.next, Next::LoggedIn);
    EXPECT_EQ(step.name, "Jo Caller");
    EXPECT_EQ(step.text, "Welcome, Jo Caller.\r\n");
}

TEST(Login, ThreeFailuresOfAnyKindHangUp) {
    // A wrong password and an unknown name look the same to the caller; so do an empty
    // password and two registration passwords that differ, and each counts, as an empty name
    // does (four failures allowed here, to take one of each).
    LoginDialogue d([](std::string_view) { return false; }, 4);
    // The lookup finds nobody here, so even "Jo Caller" is unknown and is still asked for a
    // password. The four failures are a wrong password, an empty name, an empty password and two
    // passwords that differ.
    d.start();
    d.on_line("Jo Caller");
    d.on_line("wrong-one");
    LoginDialogue::Step step = d.on_verified(false);
    EXPECT_EQ(step.next, Next::ReadLine);
    EXPECT_EQ(step.text, s(text::kRefused) + "\r\n" + s(text::kUserName));
    step = d.on_line("");
    EXPECT_EQ(step.next, Next::ReadLine);
    EXPECT_EQ(step.text, text::kUserName);  // asked again without a word, but counted
    d.on_line("Nobody Here");
    // An empty password is refused at once, with no Verify step in between, but the text is the
    // same as for a wrong one.
    step = d.on_line("");
    EXPECT_EQ(step.next, Next::ReadLine);
    EXPECT_EQ(step.text, s(text::kRefused) + "\r\n" + s(text::kUserName));
    d.on_line("new");
    d.on_line("Fresh Face");
    d.on_line("abcdefg");
    // Both words have seven characters and so pass the length rule. Only the difference can cause
    // this failure, the fourth.
    step = d.on_line("abcdefh");
    EXPECT_EQ(step.next, Next::HangUp);
    // The last failure still gives its own reason before the farewell, and no new prompt follows.
    EXPECT_EQ(step.text, s(text::kPasswordsDiffer) + s(text::kTooManyFailures));
    EXPECT_EQ(step.password, "");
}

// Registering runs from the name through a password typed twice to a Register step. The host then
// tries to store the account and reports back with on_registered().
TEST(Login, NewCallerRegisters) {
    LoginDialogue d = dialogue();
    d.start();
    LoginDialogue::Step step = d.on_line("NEW");
    EXPECT_EQ(step.text, text::kNewName);
    EXPECT_FALSE(step.hide_input);
    struct Refused {
        std::string name;
        std::string says;
    };
    // What is wrong with a name is said, and costs no attempt.
    const std::string only_printable = "A user name holds letters, digits, blanks and punctuation only.\r\n";
    const std::string no_separators = "A user name holds no ':', '\\' or '/'.\r\n";
    // A refused name leaves the dialogue at the new-name prompt, so one dialogue can take the
    // whole list. 32 characters is one over the limit, \xe9 lies outside ASCII, and "..\\Jo" holds
    // a single backslash.
    for (const Refused& r : std::vector<Refused>{
             {std::string(32, 'x'), "A user name has 1 to 31 characters.\r\n"},
             {"Tab\there", only_printable},
             {"Caf\xe9", only_printable},
             {"Jo:Caller", no_separators},
             {"..\\Jo", no_separators},
             {"Jo/Caller", no_separators},
         }) {
        step = d.on_line(r.name);
        EXPECT_EQ(step.text, r.says + s(text::kNewName)) << r.name;
        EXPECT_FALSE(step.failure) << r.name;
    }
    // A key the line editor ignored (a control character) is not dropped silently.
    step = d.on_line("Fresh Face", true);
    // The name itself is good, as the next line shows by having it accepted. It is the second
    // argument, true for an ignored key, that gets it refused.
    EXPECT_EQ(step.text, only_printable + s(text::kNewName));
    step = d.on_line(" Fresh Face ");
    EXPECT_EQ(step.text, text::kNewPassword);
    EXPECT_TRUE(step.hide_input);
    step = d.on_line("short");
    // "short" has five characters, one too few, and only the password is asked for again.
    EXPECT_EQ(step.text, "A password has 6 characters or more.\r\n" + s(text::kNewPassword));
    step = d.on_line("long enough");
    EXPECT_EQ(step.text, text::kPasswordAgain);
    EXPECT_TRUE(step.hide_input);
    step = d.on_line("long enougg");
    EXPECT_EQ(step.text, s(text::kPasswordsDiffer) + s(text::kNewPassword));  // one failure, tries again
    // After a mismatch both password lines are typed afresh, but the name is kept: the Register
    // step still carries "Fresh Face".
    d.on_line("long enough");
    step = d.on_line("long enough");
    EXPECT_EQ(step.next, Next::Register);
    EXPECT_EQ(step.name, "Fresh Face");
    EXPECT_EQ(step.password, "long enough");

    // Someone else took the name while the password was hashed: pick another (a second failure).
    step = d.on_registered(false, true);
    // The first argument says whether the account was stored, the second whether the name was
    // taken. The caller returns to the name and then has to type the password twice again.
    EXPECT_EQ(step.text, s(text::kNameTaken) + s(text::kNewName));
    EXPECT_TRUE(step.failure);
    EXPECT_EQ(step.name, "Fresh Face");
    d.on_line("Fresher Face");
    d.on_line("long enough");
    d.on_line("long enough");
    step = d.on_registered(true, false);
    EXPECT_EQ(step.next, Next::LoggedIn);
    EXPECT_EQ(step.name, "Fresher Face");

    LoginDialogue broken = dialogue();
    broken.start();
    broken.on_line("new");
    broken.on_line("Someone");
    broken.on_line("password1");
    broken.on_line("password1");
    // Neither stored nor taken means that the store itself failed. Another name would not help, so
    // the call ends at once, without waiting for the failure limit.
    step = broken.on_registered(false, false);
    EXPECT_EQ(step.next, Next::HangUp);
    EXPECT_EQ(step.text, text::kCannotRegister);
}

TEST(Login, ATakenNameIsAFailure) {
    // A caller who tries names to learn which exist pays for each as for a wrong password.
    LoginDialogue d = dialogue();
    // Three lines at the new-name prompt end this call. The word "NEW" in the middle must count as
    // a failure as well, because two failures alone leave a dialogue open, as the registration
    // test shows.
    d.start();
    d.on_line("new");
    LoginDialogue::Step step = d.on_line("jo caller");
    EXPECT_EQ(step.text, s(text::kNameTaken) + s(text::kNewName));
    EXPECT_TRUE(step.failure);
    // The failure carries the name as it was typed, not as it is on file.
    EXPECT_EQ(step.name, "jo caller");
    d.on_line("NEW");
    step = d.on_line("Jo Caller");
    EXPECT_EQ(step.next, Next::HangUp);
    EXPECT_EQ(step.text, s(text::kNameTaken) + s(text::kTooManyFailures));
}

TEST(Login, RegistrationsCanBeClosed) {
    LoginDialogue d = dialogue();
    bool open = false;
    // The gate is asked at each "new" and not once at the start: the lambda holds a reference, so
    // setting open to true below changes the next answer.
    d.set_registration_gate([&open] { return open; });
    d.start();
    LoginDialogue::Step step = d.on_line("new");
    // A closed gate leads back to the user name prompt, where a caller with an account can still
    // log in, and it costs no attempt.
    EXPECT_EQ(step.text, s(text::kNoRegistrationsNow) + s(text::kUserName));
    EXPECT_FALSE(step.failure);
    open = true;
    EXPECT_EQ(d.on_line("new").text, text::kNewName);
}

// A failed step carries both the mark and the name that was tried, which gives the host what it
// needs to count failures by name.
TEST(Login, FailuresAreMarkedForTheHost) {
    LoginDialogue d = dialogue();
    d.start();
    d.on_line("Jo Caller");
    d.on_line("guess");
    LoginDialogue::Step step = d.on_verified(false);
    EXPECT_TRUE(step.failure);
    EXPECT_EQ(step.name, "Jo Caller");
    d.on_line("Nobody");
    // An empty password never reaches the host for checking, so this step is where it learns of
    // the failure and of the name.
    step = d.on_line("");
    EXPECT_TRUE(step.failure);
    EXPECT_EQ(step.name, "Nobody");
    // The mark belongs to one step and does not stick to the next.
    EXPECT_FALSE(d.on_line("Jo Caller").failure);
}

TEST(Login, EmptyNewNameGoesBackToTheLogin) {
    LoginDialogue d = dialogue();
    d.start();
    d.on_line("new");
    // Blanks alone count as an empty line, since the name is trimmed first.
    EXPECT_EQ(d.on_line("   ").text, text::kUserName);
}

// The same password is hashed twice, and the two results must differ because each has a salt of
// its own. Matching works all the same, as the salt is part of the stored text.
TEST(Passwords, HashesAreTheSystemsStrongestAndSalted) {
    std::string error;
    const std::optional<std::string> a = sim::hash_password("correct horse", error);
    const std::optional<std::string> b = sim::hash_password("correct horse", error);
    ASSERT_TRUE(a && b) << error;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(a->rfind("$y$", 0), 0u) << *a;  // yescrypt where the system offers it
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find("correct"), std::string::npos);
    EXPECT_TRUE(sim::password_matches("correct horse", *a));
    EXPECT_FALSE(sim::password_matches("correct horsf", *a));
    EXPECT_FALSE(sim::password_matches("", *a));
    // Texts that are no full hash match nothing. "plain" is the telling one: it equals the
    // password, yet stored plain text must not let anybody in.
    for (const std::string bad : {"", "plain", "*", "$", "$y$"}) EXPECT_FALSE(sim::password_matches("plain", bad));
}

TEST(Passwords, FileHoldsHashesAndChangesWhole) {
    testsupport::ScratchDir dir;
    // The password file lies beside the user file, so the path follows from that of users.dat.
    const std::string path = sim::password_path_for(dir.path("users.dat"));
    EXPECT_EQ(path, dir.path("passwords.dat"));
    std::string error;
    EXPECT_FALSE(sim::find_password_hash(path, "Jo", error).has_value());  // no file: no entries
    // A missing file and a damaged one both give no hash. Only the error text tells them apart,
    // and it is empty here.
    EXPECT_EQ(error, "");

    // These are made-up texts in the form of a hash. The file code looks at the form and does no
    // hashing, which keeps the test quick.
    const std::string h1 = "$y$j9T$aaaa$bbbb", h2 = "$y$j9T$cccc$dddd";
    // A ':' is no longer given to a new name, but an account filed with one keeps it.
    EXPECT_EQ(sim::change_password(path, "Jo: The Caller", h1, sim::PasswordChange::Add, error),
              sim::PasswordChangeResult::Failed);
    EXPECT_EQ(error, "a user name holds no ':', '\\' or '/'");
    EXPECT_EQ(sim::change_password(path, "Jo: The Caller", h1, sim::PasswordChange::Replace, error),
              sim::PasswordChangeResult::Done);
    // The Replace just before found no entry and still reported Done, so Replace also files a name
    // that is new. Add is the stricter one: it refuses a name already there, even in other
    // capitals.
    EXPECT_EQ(sim::change_password(path, "Ann", h2, sim::PasswordChange::Add, error), sim::PasswordChangeResult::Done);
    EXPECT_EQ(sim::change_password(path, "ANN", h1, sim::PasswordChange::Add, error),
              sim::PasswordChangeResult::NameTaken);
    // Each line is the name, a ':' and the hash, in order of arrival. The first name contains a
    // ':' itself and is found again below, so a line cannot be split at its first ':'.
    EXPECT_EQ(dir.read("passwords.dat"), "Jo: The Caller:" + h1 + "\nAnn:" + h2 + "\n");
    EXPECT_EQ(sim::find_password_hash(path, "jo: the caller", error), h1);
    EXPECT_EQ(sim::change_password(path, "jo: the caller", h2, sim::PasswordChange::Replace, error),
              sim::PasswordChangeResult::Done);
    // A replaced hash stays on its line, and the name keeps its first spelling although it was
    // asked for in small letters.
    EXPECT_EQ(dir.read("passwords.dat"), "Jo: The Caller:" + h2 + "\nAnn:" + h2 + "\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    DIR* listing = opendir(dir.dir().c_str());
    ASSERT_NE(listing, nullptr);
    // Whatever helper files a change may use must be gone afterwards, so the directory may hold
    // the password file alone.
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name == "passwords.dat") << name << " left behind";
    }
    closedir(listing);

    // What is not a hash is never stored, and a damaged file is reported, never rewritten.
    EXPECT_EQ(sim::change_password(path, "Bo", "secret", sim::PasswordChange::Add, error),
              sim::PasswordChangeResult::Failed);
    dir.write("passwords.dat", "Jo:" + h1 + "\ngarbage line\n");
    // Jo's own line is sound, but a bad line elsewhere makes the whole lookup fail, with the line
    // number in the error.
    EXPECT_FALSE(sim::find_password_hash(path, "Jo", error).has_value());
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_EQ(sim::change_password(path, "Bo", h1, sim::PasswordChange::Add, error), sim::PasswordChangeResult::Failed);
    EXPECT_EQ(dir.read("passwords.dat"), "Jo:" + h1 + "\ngarbage line\n");
}

// Eight threads add twelve names each to one file, 96 in all. Every name is different, so each Add
// must succeed, and a change that overwrote another would show up as a missing entry.
TEST(Passwords, ConcurrentChangesAreNeverLost) {
    testsupport::ScratchDir dir;
    const std::string path = dir.path("passwords.dat");
    constexpr int kWriters = 8, kEach = 12;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &path] {
            std::string error;
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "user " + std::to_string(w) + "-" + std::to_string(i);
                EXPECT_EQ(sim::change_password(path, name, "$y$x$y", sim::PasswordChange::Add, error),
                          sim::PasswordChangeResult::Done)
                    << error;
            }
        });
    }
    // All writers must be done before the file is counted, and before path, which they hold by
    // reference, goes away.
    for (std::thread& t : writers) t.join();
    std::vector<sim::PasswordEntry> entries;
    ASSERT_FALSE(sim::load_password_file(path, entries).has_value());
    EXPECT_EQ(entries.size(), static_cast<size_t>(kWriters * kEach));
}

}  // namespace

namespace {

// Jobs are handed over and return a number at once. The results come later: the descriptor becomes
// readable and take_results() hands over what is finished.
TEST(Passwords, WorkerHashesAndChecksOffTheCallersThread) {
    sim::PasswordWorker worker(2);
    const uint64_t made = worker.hash("open sesame");
    std::vector<sim::PasswordWorker::Result> results;
    // Collects results until there are count of them in total. One call may yield several or only
    // one, hence the loop, and the ten-second limit on each poll makes a stuck worker fail the
    // test instead of hanging it.
    const auto wait_for = [&](size_t count) {
        pollfd p{worker.fd(), POLLIN, 0};
        while (results.size() < count) {
            ASSERT_EQ(poll(&p, 1, 10000), 1);
            for (auto& r : worker.take_results()) results.push_back(std::move(r));
        }
    };
    wait_for(1);
    ASSERT_EQ(results[0].job, made);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    const std::string hash = results[0].hash;
    const uint64_t right = worker.verify("open sesame", hash);
    const uint64_t wrong = worker.verify("open sesamE", hash);
    wait_for(3);
    // The two checks may finish in either order, so each result is matched by its job number and
    // not by its place. The passwords differ only in the last letter.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(results[i].job == right || results[i].job == wrong);
        EXPECT_EQ(results[i].ok, results[i].job == right);
    }
}

}  // namespace

namespace {

TEST(LoginLimits, FailuresSlowAnswersPerAddressAndPerName) {
    // Time is passed in as microseconds, so the test moves through minutes and hours without
    // waiting.
    sim::LoginLimits limits;
    constexpr int64_t kSecond = 1000000;
    int64_t now = 1000 * kSecond;
    for (int i = 0; i < 3; ++i) limits.failed("10.0.0.1", "Jo Caller", now);
    // Three are free; the delay then doubles with each failure, for the address and for the
    // name from anywhere (a wrong password and an unknown name are counted alike).
    EXPECT_EQ(limits.delay("10.0.0.1", "Someone Else", now), 1 * kSecond);
    EXPECT_EQ(limits.delay("10.0.0.2", "jo caller", now), 1 * kSecond);
    // Neither this address nor this name has failed on its own, so there is no delay.
    EXPECT_EQ(limits.delay("10.0.0.2", "Someone Else", now), 0);
    limits.failed("10.0.0.2", "JO CALLER", now);
    // The name now has four failures from two addresses, so a third address waits 2 seconds for
    // it.
    EXPECT_EQ(limits.delay("10.0.0.3", "Jo Caller", now), 2 * kSecond);
    // Each failure uses a new name, so only the address adds up, to 23. The delay doubles from 1
    // second at three failures to 16 at seven, and the next doubling would be 32, above the limit
    // of 30.
    for (int i = 0; i < 20; ++i) limits.failed("10.0.0.1", "No Such Person " + std::to_string(i), now);
    EXPECT_EQ(limits.delay("10.0.0.1", "Ann", now), 30 * kSecond);  // the longest wait
    // Logged once a minute per address.
    EXPECT_TRUE(limits.time_to_log("10.0.0.1", now));
    EXPECT_FALSE(limits.time_to_log("10.0.0.1", now + 59 * kSecond));
    EXPECT_TRUE(limits.time_to_log("10.0.0.2", now));
    // Exactly 60 seconds after the last entry is already enough, while 59 was not.
    EXPECT_TRUE(limits.time_to_log("10.0.0.1", now + 60 * kSecond));
    // Fifteen minutes on, the failures are forgotten.
    now += 15 * 60 * kSecond;
    // The limit is inclusive: at exactly fifteen minutes the failures no longer count, for the
    // address or the name.
    EXPECT_EQ(limits.delay("10.0.0.1", "Jo Caller", now), 0);
    EXPECT_EQ(limits.failures_from("10.0.0.1", now), 0);
}

// The hour slides. With two allowed, the registrations at 0 and 2 block a third at 3. At kHour + 1
// the first is more than an hour old but the second is not, which leaves one and so room for
// another.
TEST(LoginLimits, RegistrationsPerAddressAnHour) {
    sim::LoginLimitSettings settings;
    settings.registrations_per_hour = 2;
    sim::LoginLimits limits(settings);
    constexpr int64_t kHour = 3600 * 1000000LL;
    limits.registered("10.0.0.1", 0);
    EXPECT_TRUE(limits.may_register("10.0.0.1", 1));
    limits.registered("10.0.0.1", 2);
    EXPECT_FALSE(limits.may_register("10.0.0.1", 3));
    EXPECT_TRUE(limits.may_register("10.0.0.2", 3));
    EXPECT_TRUE(limits.may_register("10.0.0.1", kHour + 1));
    sim::LoginLimitSettings none;
    // Zero means that nobody may register, not that there is no limit.
    none.registrations_per_hour = 0;
    EXPECT_FALSE(sim::LoginLimits(none).may_register("10.0.0.1", 0));
}

// A caller's port changes from call to call, so it has to go before anything is counted by
// address. The brackets go with it.
TEST(LoginLimits, PeerAddresses) {
    EXPECT_EQ(sim::address_of_peer("127.0.0.1:33364"), "127.0.0.1");
    EXPECT_EQ(sim::address_of_peer("[::1]:2323"), "::1");
}

TEST(TelnetListener, EveryCallerIsKeptAlive) {
    // Port 0 lets the system pick a free port, so the test cannot collide with a running service.
    // The number is read back from the bound address, after its last ':'.
    sim::TelnetListener listener;
    ASSERT_FALSE(listener.open(sim::ListenAddress{"127.0.0.1", 0}).has_value());
    const int port = std::stoi(listener.bound_address().substr(listener.bound_address().rfind(':') + 1));
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The listener's descriptor becomes readable when a connection is waiting, and only then is
    // accept_one() called.
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    const std::optional<sim::Accepted> call = listener.accept_one();
    ASSERT_TRUE(call.has_value());
    // Both values start at 0, so an option that could not be read fails the checks below.
    int on = 0, idle = 0;
    socklen_t size = sizeof on;
    getsockopt(call->fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    // getsockopt writes the length it used back into size, so size is set again before the second
    // call.
    size = sizeof idle;
    getsockopt(call->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    EXPECT_EQ(on, 1);
    // On Linux this is in seconds: probes start after one quiet minute, where the system's usual
    // default is two hours.
    EXPECT_EQ(idle, 60);
    // The accepted descriptor is closed here by the test, along with its own end of the
    // connection.
    close(call->fd);
    close(client);
}

}  // namespace
