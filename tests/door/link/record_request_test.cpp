/*
 * Checks how the door asks the host for a record, and how a user is looked up on top of that. The
 * door passes far addresses of its data, length and key, and the host works on that memory and
 * leaves a result word in the request block. An old host reports the end with a frame on the input
 * queue, so the door drains the queue while it waits; a new host sets a completion word, and the
 * door yields until it sees it. host::link.old_host chooses between the two, and the tests set it
 * before the request.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"
#include "tests/door/support/door_fixture.h"

namespace host_test {
namespace {

using contract::load_far;
using contract::load_u16;
namespace rr = contract::record_request;

class RecordRequest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        attach();
        std::strcpy(reinterpret_cast<char*>(key + rr::kKeyName), "Cal Caller");
        // The length is a 16-bit word passed by address, and it must match the size of data.
        contract::store_u16(length, 620);
    }

    // Returns the host's result word. far_of gets each buffer's size along with its address, so a
    // change to a buffer's type needs a look here too.
    uint16_t request(uint16_t operation) {
        return host::door_file_request(operation, rr::kFileUsers, platform::far_of(data, sizeof data),
                                       platform::far_of(length, sizeof length),
                                       platform::far_of(key, sizeof key), 0);
    }

    uint8_t data[620] = {};
    uint8_t length[2] = {};
    uint8_t key[rr::kKeySize] = {};
};

// Both paths carry the same request and give back the host's result word unchanged.
TEST_F(RecordRequest, BothPathsCarryTheRequestAndReturnTheResult) {
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "old host" : "new host");
        host::link.old_host = old;
        std::vector<fake::RecordCall> calls;
        // The hook holds this pass's calls by reference, so it is installed anew in each pass.
        machine.on_record = [&](fake::RecordCall& call) -> uint16_t {
            calls.push_back(call);
            if (call.operation == rr::kOperationRead) std::memcpy(call.data, "Cal Caller", 11);
            // Two different results, so a path that returned a fixed success value would fail on
            // the write.
            return call.operation == rr::kOperationRead ? 1 : 7;
        };
        // Cleared so that the second pass can't succeed on the text the first one left behind.
        std::memset(data, 0, sizeof data);
        EXPECT_EQ(request(rr::kOperationRead), 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(data), "Cal Caller");
        EXPECT_EQ(request(rr::kOperationWrite), 7);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].old_path, old);
        EXPECT_EQ(calls[0].operation, rr::kOperationRead);
        EXPECT_EQ(calls[1].operation, rr::kOperationWrite);
        EXPECT_EQ(calls[1].file, rr::kFileUsers);
        EXPECT_EQ(calls[1].key_name, "Cal Caller");
        EXPECT_EQ(calls[1].length, 620);
        // Compares addresses, not contents: the host gets the caller's own buffer and not a copy.
        EXPECT_EQ(calls[1].data, data);
    }
}

TEST_F(RecordRequest, OldHostSendsTypeSixteenAndDropsEverythingButTheReply) {
    host::link.old_host = true;
    machine.on_send = [&](const fake::SentFrame& f) {
        // Plays the old host. The frame carries just the address of the request block, so the
        // result is written straight into the door's memory before the done frame is queued.
        uint8_t* block = fake::door_bytes(load_far(f.bytes.data() + contract::record_frame_old::kRequest), rr::kSize);
        contract::store_u16(block + rr::kResult, 1);
        machine.type_line("typed meanwhile");
        machine.push(machine.input_queue, fake::Machine::message(contract::kFrameTextReply, "", machine.node));
        // Apart from its type the done frame is all zeros, so the 1 returned below can only come
        // from the request block.
        fake::Frame done(6, 0);
        contract::store_u16(done.data(), contract::kFrameRecordDone);
        machine.push(machine.input_queue, done);
        machine.type_line("typed after");
        return true;
    };
    EXPECT_EQ(request(rr::kOperationRead), 1);
    ASSERT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(machine.sent[0].queue, machine.request_queue);
    EXPECT_EQ(machine.sent[0].bytes.size(), 6u);
    EXPECT_EQ(machine.sent[0].type(), contract::kFrameRecordOld);
    // The wait took the first typed line, the text reply and the done frame, then stopped. What
    // was typed after the done frame is left for the next read.
    ASSERT_EQ(machine.queues[machine.input_queue].size(), 1u);
    char line[40];
    host::door_read_line(line, 39);
    EXPECT_STREQ(line, "typed after");
}

TEST_F(RecordRequest, OldHostTerminateWhileWaitingEndsWithZero) {
    host::link.old_host = true;
    machine.on_send = [&](const fake::SentFrame&) {
        machine.terminate(machine.input_queue);
        return true;
    };
    EXPECT_EQ(exit_code([&] { request(rr::kOperationWrite); }), 0);
}

TEST_F(RecordRequest, NewHostSendsTypeTwentyEightAndYieldsUntilCompletion) {
    host::link.old_host = false;
    // Filled when the frame is sent and used by the yield hook, which relies on the door sending
    // before it yields.
    wire::FarAddress completion{};
    machine.on_send = [&](const fake::SentFrame& f) {
        completion = load_far(f.bytes.data() + contract::record_frame_new::kCompletion);
        uint8_t* block = fake::door_bytes(load_far(f.bytes.data() + contract::record_frame_new::kRequest), rr::kSize);
        // The result is in place at once, but the completion word follows on the fourth yield. The
        // door must go by the word, not by a result that has changed.
        contract::store_u16(block + rr::kResult, 3);
        return true;
    };
    int yields_left = 4;
    machine.on_yield = [&] {
        if (--yields_left == 0) contract::store_u16(fake::door_bytes(completion, 2), 1);
    };
    EXPECT_EQ(request(rr::kOperationRead), 3);
    EXPECT_EQ(machine.yields, 4);
    ASSERT_EQ(machine.sent.size(), 1u);
    const fake::SentFrame& f = machine.sent[0];
    EXPECT_EQ(f.queue, contract::kQueueHost);
    // A type word, a task number and two far addresses: 2 + 2 + 4 + 4 bytes.
    ASSERT_EQ(f.bytes.size(), 12u);
    EXPECT_EQ(f.type(), contract::kFrameRecordNew);
    EXPECT_EQ(load_u16(f.bytes.data() + contract::record_frame_new::kTaskNumber), machine.task_number);
}

// A small host: file 5 maps aliases to user names, file 0 holds records by user name.
class FindUser : public RecordRequest {
protected:
    void SetUp() override {
        RecordRequest::SetUp();
        machine.on_record = [&](fake::RecordCall& call) -> uint16_t {
            calls.push_back(call);
            if (call.file == rr::kFileAliases) {
                auto it = aliases.find(call.key_name);
                // Zero tells the door that there is no such alias; it then goes on with the name
                // it was given.
                if (it == aliases.end()) return 0;
                std::memcpy(call.data, it->second.c_str(), it->second.size() + 1);
                return 1;
            }
            // The users file finds every name and echoes it at the start of the record, so a test
            // can see which name was looked up. Level 42 marks a record that was filled here.
            std::memset(call.data, 0, call.length);
            std::memcpy(call.data, call.key_name.c_str(), call.key_name.size() + 1);
            call.data[contract::user_record::kLevel] = 42;
            return 1;
        };
    }
    std::map<std::string, std::string> aliases;
    std::vector<fake::RecordCall> calls;
    uint8_t record[620] = {};
};

TEST_F(FindUser, LongNameLooksUpItsFirstThirtyOneCharacters) {
    const std::string name(40, 'N');
    EXPECT_EQ(host::find_user_record(name.c_str(), record), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, rr::kFileAliases);
    EXPECT_EQ(calls[0].length, 50);
    // The cut comes before the first lookup, so both files are asked for the same 31 of the 40
    // characters.
    EXPECT_EQ(calls[0].key_name, name.substr(0, 31));
    EXPECT_EQ(calls[1].file, rr::kFileUsers);
    EXPECT_EQ(calls[1].length, 620);
    EXPECT_EQ(calls[1].key_name, name.substr(0, 31));
}

TEST_F(FindUser, AnAliasBecomesItsUserNameAndAnUnknownNameStaysAsItIs) {
    aliases["Doc"] = "Doris Clarke";
    EXPECT_EQ(host::find_user_record("Doc", record), 1);
    EXPECT_EQ(calls.back().key_name, "Doris Clarke");
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "Doris Clarke");
    EXPECT_EQ(record[contract::user_record::kLevel], 42);

    // Forgets the two calls of the alias lookup, so that the count below covers the second search
    // alone.
    calls.clear();
    EXPECT_EQ(host::find_user_record("Nobody Known", record), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].file, rr::kFileUsers);
    EXPECT_EQ(calls[1].key_name, "Nobody Known");
}

}  // namespace
}  // namespace host_test
