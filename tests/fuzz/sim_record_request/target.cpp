// marrick-sim carrying out a record request whose RecordRequest, buffers and length word lie
// wherever the door's far addresses say: in a door window, in the host's tables, across a
// window's end, or nowhere. The host never reaches outside what it may, never stops, and
// reports done only for a request it carried out; a stored record is on disk as it is in memory.
//
// Input: the window's place (a door segment byte, an offset word), its size word and bytes, the
// RecordRequest's far address, then a byte whose low bits refuse operations 3 and 5.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door_memory.h"
#include "fuzz_input.h"
#include "wire/host_contract.h"
#include "sim/machine/record_service.h"
#include "sim/machine/user_store.h"

namespace {

namespace rr = contract::record_request;

struct Files {
    std::string dir;
    std::string users;
    std::string aliases;
};

sim::UserRecordBytes record_named(const char* name, uint8_t fill) {
    sim::UserRecordBytes record{};
    record.fill(fill);
    std::fill_n(record.begin() + contract::user_record::kUserName, contract::user_record::kUserNameSize, uint8_t{0});
    std::copy(name, name + std::strlen(name), record.begin() + contract::user_record::kUserName);
    return record;
}

// A scratch folder for the process with the user file and an alias file in it.
const Files& files() {
    static const Files made = [] {
        std::string pattern = fuzz::scratch_folder() + "/paywick-fuzz-records.XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        Files f{pattern, pattern + "/users.dat", pattern + "/aliases.dat"};
        std::string alias(sim::kAliasRecordSize, '\0');
        alias.replace(sim::kAliasNameOffset, 5, "Sysop");
        alias.replace(sim::kAliasAliasOffset, 4, "Boss");
        FILE* out = std::fopen(f.aliases.c_str(), "wb");
        FUZZ_CHECK(out != nullptr && std::fwrite(alias.data(), 1, alias.size(), out) == alias.size());
        std::fclose(out);
        return f;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            unlink(files().users.c_str());
            unlink(files().aliases.c_str());
            rmdir(files().dir.c_str());
        });
        return true;
    }();
    (void)cleanup;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    fuzz::clear_shared_region();
    const uint8_t segment_byte = input.byte();
    const wire::FarAddress window{input.word(), static_cast<uint16_t>(wire::kDoorSegmentFirst + segment_byte % 4)};
    const uint16_t window_size = input.word();
    fuzz::DoorMemory memory(window, input.bytes(window_size));
    const wire::FarAddress request = fuzz::far_address(input, window);
    const uint8_t refuse = input.byte();

    // The user file on disk as the host has it in memory, so that what a store writes can be
    // compared with what the host holds.
    sim::UserFile users;
    users.path = files().users;
    users.records = {record_named("Jo Caller", 0x11), record_named("Sysop", 0x22)};
    std::string on_disk;
    for (const sim::UserRecordBytes& record : users.records) on_disk.append(record.begin(), record.end());
    FUZZ_CHECK(!sim::write_whole_file(users.path, on_disk));
    sim::RecordFiles record_files{users, files().aliases, {}};
    if (refuse & 1) record_files.refused_operations.insert(rr::kOperationWrite);
    if (refuse & 2) record_files.refused_operations.insert(rr::kOperationRead);

    // What the request asks, as it stood before the host touched anything.
    const std::optional<sim::Bytes> block = sim::run_now(sim::read_exact(memory, request, rr::kSize));

    const sim::RecordOutcome outcome = sim::run_now(sim::carry_out_record_request(memory, request, record_files));
    FUZZ_CHECK(outcome.result == 0 || outcome.result == rr::kResultDone);
    FUZZ_CHECK(users.records.size() == 2);
    if (!block) {
        FUZZ_CHECK(outcome.fault && outcome.result == 0 && !outcome.result_written);
        return 0;
    }
    // Whatever else went wrong, a request that could be read gets its result word.
    FUZZ_CHECK(outcome.result_written);
    const uint16_t operation = contract::load_u16(block->data() + rr::kOperation);
    const uint16_t file = contract::load_u16(block->data() + rr::kFile);
    if (outcome.result == rr::kResultDone) {
        FUZZ_CHECK(record_files.refused_operations.count(operation) == 0);
        FUZZ_CHECK((file == rr::kFileUsers && (operation == rr::kOperationRead || operation == rr::kOperationWrite)) ||
                   (file == rr::kFileAliases && operation == rr::kOperationRead));
    }
    if (outcome.result == rr::kResultDone && operation == rr::kOperationWrite) {
        sim::UserFile stored;
        FUZZ_CHECK(!sim::load_user_file(users.path, stored));
        FUZZ_CHECK(stored.records == users.records);
    }
    return 0;
}
