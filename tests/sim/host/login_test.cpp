// The host's login dialogue stepped through without a socket, and the password store and its
// hashes on real files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "sim/host/login_dialogue.h"
#include "sim/host/gate.h"
#include "sim/host/login_limits.h"
#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/host/password_worker.h"
#include "sim/machine/user_store.h"

namespace {

using sim::LoginDialogue;
using Next = LoginDialogue::Next;
namespace text = sim::login_text;

std::string s(std::string_view v) { return std::string(v); }

LoginDialogue dialogue(std::set<std::string> taken = {"Jo Caller"}) {
    return LoginDialogue([taken](std::string_view name) {
        for (const std::string& t : taken) {
            if (sim::names_equal_folded(t, name)) return true;
        }
        return false;
    });
}

TEST(Login, KnownNameAndPassword) {
    LoginDialogue d = dialogue();
    LoginDialogue::Step step = d.start();
    EXPECT_EQ(step.next, Next::ReadLine);
    EXPECT_EQ(step.text, text::kUserName);
    EXPECT_FALSE(step.hide_input);
    step = d.on_line("  Jo Caller ");
    EXPECT_EQ(step.text, text::kPassword);
    EXPECT_TRUE(step.hide_input);
    step = d.on_line("secret99");
    EXPECT_EQ(step.next, Next::Verify);
    EXPECT_EQ(step.name, "Jo Caller");
    EXPECT_EQ(step.password, "secret99");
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
    step = d.on_line("");
    EXPECT_EQ(step.next, Next::ReadLine);
    EXPECT_EQ(step.text, s(text::kRefused) + "\r\n" + s(text::kUserName));
    d.on_line("new");
    d.on_line("Fresh Face");
    d.on_line("abcdefg");
    step = d.on_line("abcdefh");
    EXPECT_EQ(step.next, Next::HangUp);
    EXPECT_EQ(step.text, s(text::kPasswordsDiffer) + s(text::kTooManyFailures));
    EXPECT_EQ(step.password, "");
}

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
    EXPECT_EQ(step.text, only_printable + s(text::kNewName));
    step = d.on_line(" Fresh Face ");
    EXPECT_EQ(step.text, text::kNewPassword);
    EXPECT_TRUE(step.hide_input);
    step = d.on_line("short");
    EXPECT_EQ(step.text, "A password has 6 characters or more.\r\n" + s(text::kNewPassword));
    step = d.on_line("long enough");
    EXPECT_EQ(step.text, text::kPasswordAgain);
    EXPECT_TRUE(step.hide_input);
    step = d.on_line("long enougg");
    EXPECT_EQ(step.text, s(text::kPasswordsDiffer) + s(text::kNewPassword));  // one failure, tries again
    d.on_line("long enough");
    step = d.on_line("long enough");
    EXPECT_EQ(step.next, Next::Register);
    EXPECT_EQ(step.name, "Fresh Face");
    EXPECT_EQ(step.password, "long enough");

    // Someone else took the name while the password was hashed: pick another (a second failure).
    step = d.on_registered(false, true);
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
    step = broken.on_registered(false, false);
    EXPECT_EQ(step.next, Next::HangUp);
    EXPECT_EQ(step.text, text::kCannotRegister);
}

TEST(Login, ATakenNameIsAFailure) {
    // A caller who tries names to learn which exist pays for each as for a wrong password.
    LoginDialogue d = dialogue();
    d.start();
    d.on_line("new");
    LoginDialogue::Step step = d.on_line("jo caller");
    EXPECT_EQ(step.text, s(text::kNameTaken) + s(text::kNewName));
    EXPECT_TRUE(step.failure);
    EXPECT_EQ(step.name, "jo caller");
    d.on_line("NEW");
    step = d.on_line("Jo Caller");
    EXPECT_EQ(step.next, Next::HangUp);
    EXPECT_EQ(step.text, s(text::kNameTaken) + s(text::kTooManyFailures));
}

TEST(Login, RegistrationsCanBeClosed) {
    LoginDialogue d = dialogue();
    bool open = false;
    d.set_registration_gate([&open] { return open; });
    d.start();
    LoginDialogue::Step step = d.on_line("new");
    EXPECT_EQ(step.text, s(text::kNoRegistrationsNow) + s(text::kUserName));
    EXPECT_FALSE(step.failure);
    open = true;
    EXPECT_EQ(d.on_line("new").text, text::kNewName);
}

TEST(Login, FailuresAreMarkedForTheHost) {
    LoginDialogue d = dialogue();
    d.start();
    d.on_line("Jo Caller");
    d.on_line("guess");
    LoginDialogue::Step step = d.on_verified(false);
    EXPECT_TRUE(step.failure);
    EXPECT_EQ(step.name, "Jo Caller");
    d.on_line("Nobody");
    step = d.on_line("");
    EXPECT_TRUE(step.failure);
    EXPECT_EQ(step.name, "Nobody");
    EXPECT_FALSE(d.on_line("Jo Caller").failure);
}

TEST(Login, EmptyNewNameGoesBackToTheLogin) {
    LoginDialogue d = dialogue();
    d.start();
    d.on_line("new");
    EXPECT_EQ(d.on_line("   ").text, text::kUserName);
}

TEST(Passwords, HashesAreTheSystemsStrongestAndSalted) {
    std::string a, b;
    ASSERT_EQ(sim::hash_password("correct horse", a), std::nullopt);
    ASSERT_EQ(sim::hash_password("correct horse", b), std::nullopt);
    EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;  // yescrypt where the system offers it
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find("correct"), std::string::npos);
    EXPECT_TRUE(sim::password_matches("correct horse", a));
    EXPECT_FALSE(sim::password_matches("correct horsf", a));
    EXPECT_FALSE(sim::password_matches("", a));
    for (const std::string bad : {"", "plain", "*", "$", "$y$"}) EXPECT_FALSE(sim::password_matches("plain", bad));
}

TEST(Passwords, FileHoldsHashesAndChangesWhole) {
    testsupport::ScratchDir dir;
    const std::string path = sim::password_path_for(dir.path("users.dat"));
    EXPECT_EQ(path, dir.path("passwords.dat"));
    std::optional<std::string> found;
    EXPECT_EQ(sim::find_password_hash(path, "Jo", found), std::nullopt);
    EXPECT_FALSE(found.has_value());  // no file: no entries

    const std::string h1 = "$y$j9T$aaaa$bbbb", h2 = "$y$j9T$cccc$dddd";
    // What a change came to: "done", "taken", or the reason it was not made.
    const auto change = [&path](const std::string& name, const std::string& hash, sim::PasswordChange mode) {
        sim::PasswordChangeResult result = sim::PasswordChangeResult::Done;
        if (auto error = sim::change_password(path, name, hash, mode, result)) return *error;
        return std::string(result == sim::PasswordChangeResult::Done ? "done" : "taken");
    };
    // A ':' is no longer given to a new name, but an account filed with one keeps it.
    EXPECT_EQ(change("Jo: The Caller", h1, sim::PasswordChange::Add), "a user name holds no ':', '\\' or '/'");
    EXPECT_EQ(change("Jo: The Caller", h1, sim::PasswordChange::Replace), "done");
    EXPECT_EQ(change("Ann", h2, sim::PasswordChange::Add), "done");
    EXPECT_EQ(change("ANN", h1, sim::PasswordChange::Add), "taken");
    EXPECT_EQ(dir.read("passwords.dat"), "Jo: The Caller:" + h1 + "\nAnn:" + h2 + "\n");
    EXPECT_EQ(sim::find_password_hash(path, "jo: the caller", found), std::nullopt);
    EXPECT_EQ(found, h1);
    EXPECT_EQ(change("jo: the caller", h2, sim::PasswordChange::Replace), "done");
    EXPECT_EQ(dir.read("passwords.dat"), "Jo: The Caller:" + h2 + "\nAnn:" + h2 + "\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    DIR* listing = opendir(dir.dir().c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name == "passwords.dat") << name << " left behind";
    }
    closedir(listing);

    // What is not a hash is never stored, and a damaged file is reported, never rewritten.
    EXPECT_EQ(change("Bo", "secret", sim::PasswordChange::Add), "not a crypt(3) hash");
    dir.write("passwords.dat", "Jo:" + h1 + "\ngarbage line\n");
    const std::optional<std::string> unread = sim::find_password_hash(path, "Jo", found);
    EXPECT_FALSE(found.has_value());
    ASSERT_TRUE(unread.has_value());
    EXPECT_NE(unread->find("line 2"), std::string::npos) << *unread;
    EXPECT_NE(change("Bo", h1, sim::PasswordChange::Add).find("line 2"), std::string::npos);
    EXPECT_EQ(dir.read("passwords.dat"), "Jo:" + h1 + "\ngarbage line\n");
}

TEST(Passwords, ConcurrentChangesAreNeverLost) {
    testsupport::ScratchDir dir;
    const std::string path = dir.path("passwords.dat");
    constexpr int kWriters = 8, kEach = 12;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &path] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "user " + std::to_string(w) + "-" + std::to_string(i);
                sim::PasswordChangeResult result = sim::PasswordChangeResult::NameTaken;
                EXPECT_EQ(sim::change_password(path, name, "$y$x$y", sim::PasswordChange::Add, result), std::nullopt);
                EXPECT_EQ(result, sim::PasswordChangeResult::Done);
            }
        });
    }
    for (std::thread& t : writers) t.join();
    std::vector<sim::PasswordEntry> entries;
    ASSERT_FALSE(sim::load_password_file(path, entries).has_value());
    EXPECT_EQ(entries.size(), static_cast<size_t>(kWriters * kEach));
}

}  // namespace

namespace {

TEST(Passwords, WorkerHashesAndChecksOffTheCallersThread) {
    sim::PasswordWorker worker;
    ASSERT_EQ(worker.start(2), std::nullopt);
    // In a process of its own: its scratch memory is none of the caller's address space.
    ASSERT_GT(worker.pid(), 0);
    EXPECT_NE(worker.pid(), getpid());
    const uint64_t made = worker.hash("open sesame");
    std::vector<sim::PasswordWorker::Result> results;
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
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(results[i].job == right || results[i].job == wrong);
        EXPECT_EQ(results[i].ok, results[i].job == right);
    }
    // What matches nothing, whatever is typed: the decoy (an unknown name), a stored text that
    // is no hash, a password longer than any filed; and a password too long to be filed.
    const std::string too_long(sim::kMaxPasswordLength + 1, 'x');
    std::string too_long_hash;
    ASSERT_EQ(sim::hash_password(too_long, too_long_hash), std::nullopt);
    const uint64_t none[] = {worker.verify("no caller's password", ""), worker.verify("open sesame", "plain"),
                             worker.verify(too_long, too_long_hash), worker.hash(too_long)};
    wait_for(3 + std::size(none));
    for (size_t i = 3; i < results.size(); ++i) {
        EXPECT_NE(std::find(std::begin(none), std::end(none), results[i].job), std::end(none));
        EXPECT_FALSE(results[i].ok) << results[i].job;
        EXPECT_FALSE(results[i].lost);
        EXPECT_EQ(results[i].job == none[3], !results[i].error.empty());
    }
}

// A hashing process that dies leaves no job unanswered: those out come back lost (or done, if
// they were), and a job asked afterwards is answered lost at once, with nothing to wait for.
TEST(Passwords, AWorkerWhoseProcessDiesAnswersEveryJobLost) {
    sim::PasswordWorker worker;
    ASSERT_EQ(worker.start(2), std::nullopt);
    std::set<uint64_t> out;
    for (int i = 0; i < 6; ++i) out.insert(worker.hash("open sesame"));
    ASSERT_EQ(kill(worker.pid(), SIGKILL), 0);
    pollfd p{worker.fd(), POLLIN, 0};
    while (!out.empty() && !worker.lost()) {
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        for (const auto& r : worker.take_results()) {
            EXPECT_EQ(out.erase(r.job), 1u);
        }
    }
    for (const auto& r : worker.take_results()) EXPECT_EQ(out.erase(r.job), 1u);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(worker.lost());
    EXPECT_EQ(worker.fd(), -1);
    EXPECT_EQ(worker.loss(), "the password hashing process was killed by signal 9");
    const uint64_t after = worker.verify("open sesame", "");
    const std::vector<sim::PasswordWorker::Result> answered = worker.take_results();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].job, after);
    EXPECT_TRUE(answered[0].lost);
    EXPECT_FALSE(answered[0].ok);
}

}  // namespace

namespace {

TEST(LoginLimits, FailuresSlowAnswersPerAddressAndPerName) {
    sim::LoginLimits limits;
    constexpr int64_t kSecond = 1000000;
    int64_t now = 1000 * kSecond;
    for (int i = 0; i < 3; ++i) limits.failed("10.0.0.1", "Jo Caller", now);
    // Three are free; the delay then doubles with each failure, for the address and for the
    // name from anywhere (a wrong password and an unknown name are counted alike).
    EXPECT_EQ(limits.delay("10.0.0.1", "Someone Else", now), 1 * kSecond);
    EXPECT_EQ(limits.delay("10.0.0.2", "jo caller", now), 1 * kSecond);
    EXPECT_EQ(limits.delay("10.0.0.2", "Someone Else", now), 0);
    limits.failed("10.0.0.2", "JO CALLER", now);
    EXPECT_EQ(limits.delay("10.0.0.3", "Jo Caller", now), 2 * kSecond);
    for (int i = 0; i < 20; ++i) limits.failed("10.0.0.1", "No Such Person " + std::to_string(i), now);
    EXPECT_EQ(limits.delay("10.0.0.1", "Ann", now), 30 * kSecond);  // the longest wait
    // Logged once a minute per address.
    EXPECT_TRUE(limits.time_to_log("10.0.0.1", now));
    EXPECT_FALSE(limits.time_to_log("10.0.0.1", now + 59 * kSecond));
    EXPECT_TRUE(limits.time_to_log("10.0.0.2", now));
    EXPECT_TRUE(limits.time_to_log("10.0.0.1", now + 60 * kSecond));
    // Fifteen minutes on, the failures are forgotten.
    now += 15 * 60 * kSecond;
    EXPECT_EQ(limits.delay("10.0.0.1", "Jo Caller", now), 0);
    EXPECT_EQ(limits.failures_from("10.0.0.1", now), 0);
}

TEST(LoginLimits, TriesSentAtOnceAreAnsweredNoFasterThanOneAfterAnother) {
    constexpr int64_t kSecond = 1000000;
    const int64_t start = 1000 * kSecond;
    // Each record has three failures already, from the address and for the name: it is slowed.
    const auto slowed = [&](const std::vector<std::string>& addresses, const std::vector<std::string>& names) {
        auto limits = std::make_unique<sim::LoginLimits>();
        for (int i = 0; i < 3; ++i) {
            for (const std::string& a : addresses) limits->failed(a, "", start - kSecond);
            for (const std::string& n : names) limits->failed("10.9.9.9", n, start - kSecond);
        }
        return limits;
    };
    // Serial: each try waits for its answer, which counts as a failure before the next.
    auto serial = slowed({"10.0.0.1"}, {});
    int64_t now = start;
    for (int i = 0; i < 5; ++i) {
        now = serial->answer_at("10.0.0.1", "Jo Caller", now);
        serial->answered("10.0.0.1", "Jo Caller", now);
        serial->failed("10.0.0.1", "Jo Caller", now);
    }
    const int64_t serial_end = now;
    EXPECT_EQ(serial_end, start + (1 + 2 + 4 + 8 + 16) * kSecond);
    // The same five at once from the address, each for another name; and for one name from five
    // addresses.
    auto parallel = slowed({"10.0.0.1"}, {});
    auto by_name = slowed({}, {"Jo Caller"});
    std::vector<int64_t> answers;
    int64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        answers.push_back(parallel->answer_at("10.0.0.1", "Name " + std::to_string(i), start));
        last = by_name->answer_at("10.0.1." + std::to_string(i), "Jo Caller", start);
    }
    EXPECT_TRUE(std::is_sorted(answers.begin(), answers.end()));
    EXPECT_GE(answers.back(), serial_end);
    EXPECT_GE(last, serial_end);
    // Another address for another name is not held up; an answer given lets the next go.
    EXPECT_EQ(parallel->answer_at("10.0.0.9", "Ann", start), start);
    sim::LoginLimits fresh;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fresh.answer_at("10.0.0.1", "Name " + std::to_string(i), start), start);
    // One name tried from many addresses at once, before any failure is on record: the answers
    // come as they would one after another (three free, then 1, 2, 4, 8 and 16 s apart).
    sim::LoginLimits guessed;
    int64_t latest = 0;
    for (int i = 0; i < 8; ++i) latest = guessed.answer_at("10.0.2." + std::to_string(i), "Jo Caller", start);
    EXPECT_EQ(latest, serial_end);
    auto freed = slowed({"10.0.0.1"}, {});
    const int64_t first = freed->answer_at("10.0.0.1", "Jo Caller", start);
    freed->answered("10.0.0.1", "Jo Caller", first);
    EXPECT_EQ(freed->answer_at("10.0.0.1", "Jo Caller", start), first);
}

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
    none.registrations_per_hour = 0;
    EXPECT_FALSE(sim::LoginLimits(none).may_register("10.0.0.1", 0));
}

TEST(LoginLimits, PeerAddresses) {
    // A peer keeps its address apart from its port, as the socket said them.
    sockaddr_storage v4{};
    reinterpret_cast<sockaddr_in&>(v4).sin_family = AF_INET;
    reinterpret_cast<sockaddr_in&>(v4).sin_port = htons(33364);
    inet_pton(AF_INET, "127.0.0.1", &reinterpret_cast<sockaddr_in&>(v4).sin_addr);
    sockaddr_storage v6{};
    reinterpret_cast<sockaddr_in6&>(v6).sin6_family = AF_INET6;
    reinterpret_cast<sockaddr_in6&>(v6).sin6_port = htons(2323);
    inet_pton(AF_INET6, "::1", &reinterpret_cast<sockaddr_in6&>(v6).sin6_addr);
    EXPECT_EQ(sim::peer_of(v4).address, "127.0.0.1");
    EXPECT_EQ(sim::peer_of(v4).text(), "127.0.0.1:33364");
    EXPECT_EQ(sim::peer_of(v6).address, "::1");
    EXPECT_EQ(sim::peer_of(v6).text(), "[::1]:2323");
    // An IPv6 caller is counted by its /64, an IPv4 one on a dual-stack socket as itself.
    const struct {
        const char* address;
        const char* counted;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::counted_address(c.address), c.counted) << c.address;
}

TEST(Gate, AnAddressHoldsItsShareOfTheLoginsInProgressAndNoMore) {
    // 1024 descriptors and 16 nodes: the reserve and the doors' leave room for this many.
    const sim::GateLimits limits = sim::gate_limits(16, 2, 60, 1024);
    EXPECT_EQ(limits.connections, (1024 - sim::kHostReserve - 16 * sim::kDescriptorsPerDoor) / 3);
    EXPECT_LE(limits.address_share, limits.login_slots / 4);
    EXPECT_EQ(sim::gate_limits(16, 0, 60, 1 << 16).address_share, 32);  // no --per-address: a quarter
    sim::Gate gate(limits);
    std::vector<uint64_t> mine;
    for (int i = 0; i < limits.address_share; ++i) {
        const sim::Gate::Entry entry = gate.admit(i % 2 == 0 ? sim::Front::Ssh : sim::Front::Web, sim::Peer{"10.0.0.1", static_cast<uint16_t>(1000 + i)});
        ASSERT_NE(entry.ticket, 0u) << entry.refusal;
        mine.push_back(entry.ticket);
    }
    // Across fronts: the address's next connection is refused on any of them.
    EXPECT_EQ(gate.admit(sim::Front::Telnet, {"10.0.0.1", 2000}).ticket, 0u);
    EXPECT_NE(gate.admit(sim::Front::Telnet, {"10.0.0.2", 2000}).ticket, 0u);
    // A login that succeeds gives its slot back; so does a connection that ends.
    gate.logged_in(mine[0]);
    const uint64_t again = gate.admit(sim::Front::Telnet, {"10.0.0.1", 2001}).ticket;
    EXPECT_NE(again, 0u);
    EXPECT_EQ(gate.admit(sim::Front::Telnet, {"10.0.0.1", 2002}).ticket, 0u);
    gate.leave(mine[1]);
    gate.leave(mine[1]);  // twice is once
    EXPECT_NE(gate.admit(sim::Front::Telnet, {"10.0.0.1", 2003}).ticket, 0u);
    EXPECT_EQ(gate.admit(sim::Front::Telnet, {"10.0.0.1", 2004}).ticket, 0u);
    // An IPv6 address's neighbours in its /64 are the same caller.
    for (int i = 0; i < limits.address_share; ++i) {
        EXPECT_NE(gate.admit(sim::Front::Web, sim::Peer{"2001:db8::" + std::to_string(i + 1), 80}).ticket, 0u);
    }
    EXPECT_EQ(gate.admit(sim::Front::Web, {"2001:db8::ffff", 80}).ticket, 0u);
    EXPECT_NE(gate.admit(sim::Front::Web, {"2001:db8:0:1::1", 80}).ticket, 0u);
}

TEST(Gate, SlotsPerFrontAndConnectionsInAll) {
    sim::GateLimits limits;
    limits.connections = 6;
    limits.login_slots = 4;
    limits.address_share = 4;
    limits.login_seconds = 0;
    sim::Gate gate(limits);
    for (int i = 0; i < 4; ++i) EXPECT_NE(gate.admit(sim::Front::Ssh, sim::Peer{"10.0.1." + std::to_string(i), 22}).ticket, 0u);
    // The SSH front's slots are full; the others' are not.
    EXPECT_EQ(gate.admit(sim::Front::Ssh, {"10.0.2.1", 22}).ticket, 0u);
    EXPECT_NE(gate.admit(sim::Front::Web, {"10.0.2.1", 80}).ticket, 0u);
    EXPECT_NE(gate.admit(sim::Front::Telnet, {"10.0.2.2", 23}).ticket, 0u);
    // Six connections in all: the descriptor budget is full.
    const sim::Gate::Entry full = gate.admit(sim::Front::Telnet, {"10.0.2.3", 23});
    EXPECT_EQ(full.ticket, 0u);
    EXPECT_EQ(full.refusal, "6 connections held already");
    EXPECT_EQ(gate.connections(), 6);
    // The listener's rest is told once an episode.
    EXPECT_TRUE(gate.out_of_descriptors(sim::Front::Web));
    EXPECT_FALSE(gate.out_of_descriptors(sim::Front::Web));
    gate.accepted(sim::Front::Web);
    EXPECT_TRUE(gate.out_of_descriptors(sim::Front::Web));
}

TEST(Gate, ALoginsTimeRunsFromTheAccept) {
    sim::GateLimits limits = sim::gate_limits(4, 2, 5, 1024);
    sim::Gate gate(limits);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t silent = gate.admit(sim::Front::Web, {"10.0.0.1", 1}).ticket;
    const uint64_t quick = gate.admit(sim::Front::Web, {"10.0.0.2", 1}).ticket;
    gate.admit(sim::Front::Telnet, {"10.0.0.3", 1});
    gate.logged_in(quick);
    ASSERT_TRUE(gate.next_deadline(sim::Front::Web).has_value());
    EXPECT_TRUE(gate.overdue(sim::Front::Web, start + std::chrono::seconds(4)).empty());
    EXPECT_EQ(gate.overdue(sim::Front::Web, start + std::chrono::seconds(6)), std::vector<uint64_t>{silent});
    EXPECT_TRUE(gate.overdue(sim::Front::Web, start + std::chrono::seconds(7)).empty());  // once
    EXPECT_FALSE(gate.next_deadline(sim::Front::Web).has_value());
}

}  // namespace
