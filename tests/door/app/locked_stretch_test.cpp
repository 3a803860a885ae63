// The redemption's locked stretch and the totals' lock, watched from the kernel's side: nothing
// goes to the host while the door holds the lock, the door never ends holding it, and files that
// another program holds leave everything as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "door/app/code_redemption.h"
#include "door/app/redemption_totals.h"
#include "door/app/service_config.h"
#include "door/app/start_settings.h"
#include "wire/host_contract.h"
#include "door/platform/dos_file.h"
#include "door/platform/raise.h"
#include "scratch_dir.h"
#include "tests/door/support/door_fixture.h"

namespace app {
namespace {

namespace ur = contract::user_record;
using platform::DosFile;
using platform::FileAccess;
using platform::FileMode;
using platform::FileShare;

class LockedStretch : public host_test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(scratch.dir());

        settings = StartSettings{};
        settings.start_time.tm_year = 126;
        settings.start_time.tm_mon = 2;
        settings.start_time.tm_mday = 5;
        settings.start_time.tm_yday = 63;
        config = ServiceConfig{};
        config.entry_count = 1;
        std::strcpy(config.entries[0].description, "Gold tier");
        std::strcpy(config.entries[0].code_list_path, "tollex.dat");
        config.entries[0].credits = 500;
        config.entries[0].level = 40;
        put("tollex.dat", "2\r\nABC-12-345\r\nDEF-67-890\r\n");

        attach();
        std::memcpy(machine.user_record(machine.node) + ur::kUserName, "Jo Caller", 10);
        machine.on_receive_empty = [this](uint16_t queue) {
            if (queue != machine.input_queue || script.empty()) return false;
            machine.type_line(script.front());
            script.pop_front();
            return true;
        };
        machine.on_record = [](fake::RecordCall&) -> uint16_t { return 1; };
        // Whatever the door sends while it holds the lock is a fault of the stretch.
        machine.on_send = [this](const fake::SentFrame&) {
            if (machine.locked) ++sent_while_locked;
            return false;
        };
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir);
    }

    static void put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string bytes_of(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    uint32_t credits() { return contract::load_u32(machine.user_record(machine.node) + ur::kCredits); }

    // Runs option R with the code; the door's exit code, or -1 when it returned to the menu.
    int redeem(const std::string& code) {
        script = {code};
        try {
            redeem_code();
        } catch (const fake::DoorExit& e) {
            locked_at_exit = machine.locked;
            return e.code;
        }
        return -1;
    }

    testsupport::ScratchDir scratch;
    std::filesystem::path old_dir;
    std::deque<std::string> script;
    int sent_while_locked = 0;
    bool locked_at_exit = false;
};

TEST_F(LockedStretch, NothingGoesOutWhileTheLockIsHeld) {
    EXPECT_EQ(redeem("ABC-12-345"), -1);
    EXPECT_EQ(redeem("abc-12-345"), -1);  // used
    EXPECT_EQ(redeem("ZZZ-99-999"), -1);  // not listed
    EXPECT_EQ(sent_while_locked, 0);
    EXPECT_EQ(machine.lock_count, 3);  // three tests, the first with its count
    EXPECT_EQ(machine.unlock_count, 3);
    EXPECT_FALSE(machine.locked);
    EXPECT_EQ(bytes_of("tollex.dup"), "ABC-12-345\r\n");
    EXPECT_EQ(credits(), 500u);
}

// The caller hangs up and the host says terminate while the door holds the lock: the door ends
// at its first output after the release, and the code it recorded stays recorded and counted.
TEST_F(LockedStretch, ALostCallerEndsTheDoorOnlyAfterTheRelease) {
    machine.on_interrupt = [this](uint8_t vector, wire::Registers& regs) {
        if (vector == wire::kVectorKernel && wire::high_byte(regs.ax) == contract::kLock) {
            machine.carrier = false;
            machine.terminate(machine.input_queue);
        }
        return false;
    };
    EXPECT_EQ(redeem("DEF-67-890"), 1);
    EXPECT_FALSE(locked_at_exit);
    EXPECT_EQ(sent_while_locked, 0);
    EXPECT_EQ(bytes_of("tollex.dup"), "DEF-67-890\r\n");
    EXPECT_EQ(bytes_of("tollex.tot"), std::string("\x3f\0\x3\0\x1\0\0\0\x1\0\x1\0\0\0", 14));
}

// Another program holds a file, denying writes: nothing is recorded and the account is as it was.
TEST_F(LockedStretch, AHeldFileChangesNothing) {
    for (const char* held_name : {"tollex.dup", "tollex.log"}) {
        put("tollex.dup", "GHI-24-680\r\n");
        put("tollex.log", "");
        DosFile held;
        ASSERT_TRUE(platform::dos_open(held, held_name, {FileAccess::Read, FileMode::Text, FileShare::DenyWrite}));
        machine.screen.clear();
        EXPECT_EQ(redeem("ABC-12-345"), 1) << held_name;
        platform::dos_close(held);
        EXPECT_FALSE(locked_at_exit) << held_name;
        EXPECT_EQ(machine.screen.substr(machine.screen.find("\x1b[1;37mCould")),
                  std::string("\x1b[1;37mCould not update ") + held_name + "\r")
            << held_name;
        EXPECT_EQ(bytes_of("tollex.dup"), "GHI-24-680\r\n") << held_name;
        EXPECT_EQ(bytes_of("tollex.log"), "") << held_name;
        EXPECT_EQ(credits(), 0u) << held_name;
    }
}

TEST_F(LockedStretch, HeldTotalsAreNeitherReadNorOverwritten) {
    const std::string stored = std::string("\x3f\0\x3\0\x5\0\x2\0\x9\0\x46\0\0\0", 14);
    put("tollex.tot", stored);
    DosFile held;
    ASSERT_TRUE(platform::dos_open(held, "tollex.tot", {FileAccess::ReadWrite, FileMode::Binary, FileShare::DenyReadWrite}));
    count_redemption();
    EXPECT_EQ(machine.screen, "Error opening tollex.tot\r");
    platform::dos_close(held);
    EXPECT_EQ(bytes_of("tollex.tot"), stored);
    EXPECT_FALSE(machine.locked);
    EXPECT_EQ(sent_while_locked, 0);

    // Held only against writing: it is read, but cannot be written back.
    ASSERT_TRUE(platform::dos_open(held, "tollex.tot", {FileAccess::Read, FileMode::Binary, FileShare::DenyWrite}));
    machine.screen.clear();
    count_redemption();
    EXPECT_EQ(machine.screen, "Error opening tollex.tot\r");
    platform::dos_close(held);
    EXPECT_EQ(bytes_of("tollex.tot"), stored);

    count_redemption();
    EXPECT_EQ(bytes_of("tollex.tot"), std::string("\x3f\0\x3\0\x6\0\x2\0\xa\0\x47\0\0\0", 14));
}

// The test process's own file size limit for a while, SIGXFSZ ignored, as on a full disk: a write
// past the limit writes what fits and fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = before_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, old_handler_);
    }
    bool set() const { return set_; }

private:
    struct rlimit before_ {};
    sighandler_t old_handler_ = SIG_DFL;
    bool set_ = false;
};

// The 14-byte record cannot go out whole under a 10-byte limit (the redemption's own appends
// come first, so a whole run never gets this far under such a limit). The file is left as it
// was: not new words over an old grand total, not a short record grown by part of a new one,
// and no record where there was none.
TEST_F(LockedStretch, ATotalsWriteCutShortLeavesTheFileAsItWas) {
    const std::string stored = std::string("\x3f\0\x3\0\x5\0\x2\0\x9\0\x46\0\0\0", 14);
    const std::string short_record = stored.substr(0, 6);
    for (const std::string* before : {&stored, &short_record, static_cast<const std::string*>(nullptr)}) {
        SCOPED_TRACE(before == nullptr ? "missing" : std::to_string(before->size()) + " bytes");
        std::filesystem::remove("tollex.tot");
        if (before != nullptr) put("tollex.tot", *before);
        machine.screen.clear();
        {
            const FileSizeLimit limit(10);
            ASSERT_TRUE(limit.set());
            count_redemption();
        }
        EXPECT_EQ(machine.screen, "Error opening tollex.tot\r");
        EXPECT_FALSE(machine.locked);
        if (before == nullptr) {
            EXPECT_FALSE(std::filesystem::exists("tollex.tot"));
        } else {
            EXPECT_EQ(bytes_of("tollex.tot"), *before);
        }
    }
    // Nothing is left held: the next count, with room, goes through.
    count_redemption();
    EXPECT_EQ(bytes_of("tollex.tot"), std::string("\x3f\0\x3\0\x1\0\x0\0\x1\0\x1\0\0\0", 14));
}

}  // namespace
}  // namespace app
