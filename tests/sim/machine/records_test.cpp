// Record fields, the user file, and the host's record requests against a fake memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "wire/host_contract.h"
#include "sim/machine/record_fields.h"
#include "sim/machine/record_service.h"
#include "sim/machine/user_store.h"
#include "sim_session.h"
#include "user_records.h"

namespace {

namespace ur = contract::user_record;
namespace rr = contract::record_request;
using wire::FarAddress;

TEST(RecordFields, SetAndPrintEveryFieldInOrder) {
    uint8_t record[ur::kSize] = {};
    // The order matters for one pair: flags_6 stores the whole word, so it has to come before
    // manager_bit, which only adds its own bit; 1 and then 0x20 gives 0x21. word_2 accepts 65535
    // but holds the same 16 bits as -1, and that is how it prints.
    const std::pair<const char*, const char*> settings[] = {
        {"user_name", "Jo Caller"}, {"expiry_day", "45000"}, {"level", "-1"},     {"flags_1", "0xFFFFFFFF"},
        {"flags_8", "8"},           {"short_flags", "3"},    {"screen_lines", "40"}, {"credits", "-5"},
        {"amount", "2147483647"},   {"word_1", "-32768"},    {"word_2", "65535"},  {"reset_word", "7"},
        {"flags_6", "1"},           {"manager_bit", "1"},
    };
    for (const auto& [field, value] : settings) {
        ASSERT_EQ(sim::set_record_field(record, *sim::find_record_field(field), value), std::nullopt) << field;
    }
    EXPECT_EQ(contract::load_u32(record + ur::kFlags6), 0x21u);  // the manager bit joins the word's other bits
    EXPECT_EQ(contract::load_s16(record + ur::kLevel), -1);
    EXPECT_EQ(contract::load_u32(record + ur::kFlags8), 8u);
    EXPECT_EQ(sim::format_record(record),
              "user_name=Jo Caller\nexpiry_day=45000\nlevel=-1\nflags_1=4294967295\nflags_2=0\nflags_3=0\n"
              "flags_4=0\nflags_5=0\nflags_6=33\nflags_7=0\nflags_8=8\nshort_flags=3\nscreen_lines=40\n"
              "credits=-5\namount=2147483647\nword_1=-32768\nword_2=-1\nreset_word=7\nmanager_bit=1\n");
    ASSERT_EQ(sim::set_record_field(record, *sim::find_record_field("user_name"), "Al"), std::nullopt);
    EXPECT_EQ(std::memcmp(record + 2, "\0\0\0\0\0\0\0", 7), 0);  // the rest of the old name is cleared
}

// The two level values lie one step outside what 16 bits can hold, unsigned or signed, and
// 4294967296 is one more than 32 bits can hold. An empty name, a name of 32 characters and an
// unknown field name are refused too.
TEST(RecordFields, BadValues) {
    for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
             {"level", "65536"}, {"level", "-32769"}, {"credits", "4294967296"}, {"manager_bit", "2"},
             {"expiry_day", "soon"}, {"user_name", std::string(32, 'n')}, {"user_name", ""}, {"nothing", "1"}}) {
        EXPECT_TRUE(sim::check_field_setting(field, value)) << field << "=" << value;
    }
}

TEST(UserFile, LoadsFindsFoldedAndRefusesABadSize) {
    testsupport::Session s;
    sim::UserFile users;
    // A user file that does not exist means no users and is not an error.
    EXPECT_EQ(sim::load_user_file(s.path("missing.dat"), users), std::nullopt);
    EXPECT_TRUE(users.records.empty());

    s.write("users.dat", testsupport::user_record("Ann", 1, 0, 25) + testsupport::user_record("Jo Caller", 2, 0, 25));
    ASSERT_EQ(sim::load_user_file(s.path("users.dat"), users), std::nullopt);
    // The result is a zero-based index, so 1 is the second record, and -1 means no match. The
    // whole name has to match: one letter short finds nothing.
    EXPECT_EQ(sim::find_user(users, "JO caller"), 1);
    EXPECT_EQ(sim::find_user(users, "Jo Calle"), -1);
    EXPECT_FALSE(sim::names_equal_folded("\xe4", "\xc4"));  // only A to Z fold

    // Only record 0 is changed and stored, but all records are compared after a fresh load, so a
    // save that damaged Jo Caller's record would show as well.
    users.records[0][ur::kCredits] = 9;
    ASSERT_EQ(sim::store_user_record(users, 0), std::nullopt);
    sim::UserFile again;
    ASSERT_EQ(sim::load_user_file(s.path("users.dat"), again), std::nullopt);
    EXPECT_EQ(again.records, users.records);

    // Two whole 620-byte records and one byte over make the 1241 bytes that the message has to
    // name.
    s.write("bad.dat", std::string(620 * 2 + 1, '\0'));
    const std::optional<std::string> error = sim::load_user_file(s.path("bad.dat"), users);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("1241 bytes is not a whole number"), std::string::npos) << *error;
}

TEST(UserFile, OnlyAPlainFileIsReadAsTheUserOrAliasFile) {
    testsupport::Session s;
    // /dev/null as "no users" would have the logoff save rename a new file over the device; a
    // directory cannot be read at all. (A FIFO or /dev/zero, refused the same way, would hang or
    // fill memory here if the check were lost.)
    for (const std::string& path : {std::string("/dev/null"), s.dir()}) {
        sim::UserFile users;
        const std::optional<std::string> error = sim::load_user_file(path, users);
        ASSERT_TRUE(error) << path;
        EXPECT_NE(error->find("not a plain file"), std::string::npos) << *error;
        std::optional<std::array<uint8_t, sim::kAliasRecordSize>> alias;
        EXPECT_TRUE(sim::find_alias(path, "Jo", alias)) << path;
    }
}

// Door memory as windows: segment -> bytes; any other address is refused.
struct FakeMemory : sim::MemoryPort {
    std::map<uint16_t, std::vector<uint8_t>> windows;
    // A read that starts inside a window but runs past its end comes back short instead of
    // failing: 620 bytes asked of a 100-byte window give 100. Only an unknown segment, or an
    // offset at or past the end, gives nullopt, so callers have to check the size they got.
    sim::Async<std::optional<sim::Bytes>> read_some(wire::FarAddress at, size_t length) override {
        const auto w = windows.find(at.segment);
        if (w == windows.end() || at.offset >= w->second.size()) co_return std::nullopt;
        const size_t count = std::min(length, w->second.size() - at.offset);
        co_return sim::Bytes(w->second.begin() + at.offset, w->second.begin() + at.offset + count);
    }
    // Unlike read_some, a write is all or nothing: if its last byte would fall outside the window,
    // nothing is copied and the answer is false. A write that ends exactly at the window's end is
    // accepted.
    sim::Async<bool> write(wire::FarAddress at, sim::Bytes bytes) override {
        const auto w = windows.find(at.segment);
        if (w == windows.end() || at.offset + bytes.size() > w->second.size()) co_return false;
        std::copy(bytes.begin(), bytes.end(), w->second.begin() + at.offset);
        co_return true;
    }
};

// These are segments, each used with offset 0. kRefused is never given a window, so every access
// to it fails.
constexpr uint16_t kRequest = 0x8000, kData = 0x8001, kLength = 0x8002, kKey = 0x8003, kRefused = 0x8009;

struct RequestFixture {
    testsupport::Session scratch;
    sim::UserFile users;
    FakeMemory memory;
    RequestFixture() {
        users.path = scratch.path("users.dat");
        users.records.resize(1);
        std::memcpy(users.records[0].data(), "Jo Caller", 9);
        users.records[0][ur::kCredits] = 55;
        memory.windows[kData] = std::vector<uint8_t>(ur::kSize, 0);
        memory.windows[kLength] = {0x6C, 0x02};  // 620
        memory.windows[kKey] = std::vector<uint8_t>(rr::kKeySize, 0);
    }
    // Builds a new request block and puts the name in the key window, but leaves the data and
    // length windows alone, so a test can set those before or after the call. The name has to fit
    // in the key's bytes after kKeyName, as its length is not checked.
    void request(uint16_t op, uint16_t file, const char* name, wire::FarAddress data = {0, kData}) {
        std::vector<uint8_t> block(rr::kSize, 0);
        contract::store_u16(&block[rr::kOperation], op);
        contract::store_u16(&block[rr::kFile], file);
        contract::store_far(&block[rr::kData], data);
        contract::store_far(&block[rr::kLength], wire::FarAddress{0, kLength});
        contract::store_far(&block[rr::kKey], wire::FarAddress{0, kKey});
        // The marker is neither 0 nor 1, so a test that then finds either answer in the result
        // word knows that the service wrote it.
        contract::store_u16(&block[rr::kResult], 0xBEEF);
        memory.windows[kRequest] = block;
        // The key window is reused between requests. Without this clearing, "Nobody" after "jo
        // caller" would leave the key reading "Nobodyler".
        std::memset(memory.windows[kKey].data() + rr::kKeyName, 0, rr::kKeySize - rr::kKeyName);
        std::memcpy(memory.windows[kKey].data() + rr::kKeyName, name, std::strlen(name));
    }
    sim::RecordOutcome run(std::set<uint16_t> refused = {}) {
        sim::RecordFiles files{users, scratch.path("aliases.dat"), std::move(refused)};
        return sim::run_now(sim::carry_out_record_request(memory, wire::FarAddress{0, kRequest}, files));
    }
    // Call this only while the request window exists: operator[] on the map would otherwise create
    // an empty vector, and indexing that is undefined.
    uint16_t result_word() { return contract::load_u16(&memory.windows[kRequest][rr::kResult]); }
};

TEST(RecordRequest, ReadsAndWritesUserRecordsByFoldedName) {
    RequestFixture f;
    f.request(rr::kOperationRead, rr::kFileUsers, "JO CALLER");
    sim::RecordOutcome out = f.run();
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(f.result_word(), 1);
    EXPECT_EQ(out.fault, std::nullopt);
    EXPECT_EQ(f.memory.windows[kData][ur::kCredits], 55);

    // The buffer still holds the whole record from the read above, so the write sends back the
    // same user with only the credits changed. Loading the file anew then proves that the change
    // reached the disk.
    f.memory.windows[kData][ur::kCredits] = 77;
    f.request(rr::kOperationWrite, rr::kFileUsers, "jo caller");
    EXPECT_EQ(f.run().result, 1);
    sim::UserFile saved;
    ASSERT_EQ(sim::load_user_file(f.users.path, saved), std::nullopt);
    EXPECT_EQ(saved.records.at(0)[ur::kCredits], 77);

    // A name that is not found is an ordinary answer: result 0 and no fault, unlike the broken
    // requests in the last test.
    f.request(rr::kOperationRead, rr::kFileUsers, "Nobody");
    out = f.run();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(f.result_word(), 0);
    EXPECT_EQ(out.fault, std::nullopt);

    f.request(rr::kOperationRead, rr::kFileUsers, "Jo Caller");
    // This user exists and was read earlier in the test, so the 0 can only come from the refused
    // operation.
    EXPECT_EQ(f.run({rr::kOperationRead}).result, 0);  // --refuse-record 5
}

TEST(RecordRequest, AliasFileGivesTheUserNameFirst) {
    RequestFixture f;
    // An alias record is 64 bytes, with the user name at 0 and the alias at 32. The all-zero
    // record written in front of it makes the search go past the first entry.
    std::string alias(64, '\0');
    alias.replace(0, 9, "Jo Caller");
    alias.replace(32, 5, "Jolly");
    f.scratch.write("aliases.dat", std::string(64, '\0') + alias);
    f.memory.windows[kLength] = {50, 0};
    // The fill makes untouched bytes visible: with a length of 50, bytes 0 to 49 are replaced and
    // byte 50 has to keep its 0xAA.
    f.memory.windows[kData].assign(ur::kSize, 0xAA);
    f.request(rr::kOperationRead, rr::kFileAliases, "JOLLY");
    EXPECT_EQ(f.run().result, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.memory.windows[kData].data())), "Jo Caller");
    EXPECT_EQ(f.memory.windows[kData][50], 0xAA);  // no more than the length word's bytes
}

TEST(RecordRequest, FaultsAnswerNotDoneAndSayWhy) {
    struct Case {
        const char* what;
        void (*arrange)(RequestFixture&);
        const char* fault;
        // False only where the request block itself is out of reach, since the result word lies
        // inside that block.
        bool result_written;
    };
    const Case cases[] = {
        {"data refused", [](RequestFixture& f) { f.request(5, 0, "Jo Caller", wire::FarAddress{0, kRefused}); },
         "data buffer at 8009:0000 cannot be written", true},
        {"length over 620", [](RequestFixture& f) {
             f.request(5, 0, "Jo Caller");
             // Low byte first, this is 0x026D, or 621, one more than a user record holds.
             f.memory.windows[kLength] = {0x6D, 0x02};
         }, "length 621 is over 620", true},
        {"length refused", [](RequestFixture& f) {
             f.request(5, 0, "Jo Caller");
             f.memory.windows.erase(kLength);
         }, "length word at 8002:0000 cannot be read", true},
        {"unknown file", [](RequestFixture& f) { f.request(5, 2, "Jo Caller"); }, "unknown operation 5 on file 2", true},
        {"write to aliases", [](RequestFixture& f) { f.request(3, 5, "Jo Caller"); }, "unknown operation 3 on file 5", true},
        {"short data on write", [](RequestFixture& f) {
             f.request(3, 0, "Jo Caller");
             // The fake memory answers this read with 100 bytes, not with a refusal, so the case
             // checks that a short record is treated as unreadable and not stored.
             f.memory.windows[kData].resize(100);
         }, "data buffer at 8001:0000 cannot be read", true},
        {"bad alias file", [](RequestFixture& f) {
             f.scratch.write("aliases.dat", std::string(65, '\0'));
             f.request(5, 5, "Jo");
         }, "not a whole number of 64-byte alias records", true},
        {"request refused", [](RequestFixture& f) { f.memory.windows.erase(kRequest); },
         "RecordRequest at 8000:0000 cannot be read", false},
    };
    for (const Case& c : cases) {
        // Each case gets a new fixture because arrange may erase or shrink windows. The plain read
        // request is set up first, so a case that only breaks something, such as erasing kRequest,
        // has a complete request to break.
        RequestFixture f;
        f.request(5, 0, "Jo Caller");
        c.arrange(f);
        const sim::RecordOutcome out = f.run();
        EXPECT_NE(out.result, 1) << c.what;
        ASSERT_TRUE(out.fault) << c.what;
        EXPECT_NE(out.fault->find(c.fault), std::string::npos) << c.what << ": " << *out.fault;
        EXPECT_EQ(out.result_written, c.result_written) << c.what;
        if (c.result_written) {
            EXPECT_EQ(f.result_word(), out.result) << c.what;
        }
    }
}

}  // namespace
