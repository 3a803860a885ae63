/*
 * Carries out a door's request to read or write a user record or look up an alias. The request
 * block is decoded into plain fields, the operation runs on them, and the result word is written
 * back into the block last. Two answers travel separately: the result word tells the door whether
 * it was done, and the fault text tells the host what was wrong with the request. User records are
 * served from the loaded user file, which a write also saves, while aliases are looked up in their
 * file for each request.
 */
#include "sim/record_service.h"

#include <algorithm>
#include <cstring>

#include "host/host_contract.h"

namespace sim {

namespace rr = contract::record_request;

namespace {

// What a request asks for: read in full before anything is done.
struct RequestFields {
    uint16_t operation = 0;
    uint16_t file = 0;
    platform::FarAddress data{};
    platform::FarAddress length_word{};
    platform::FarAddress key{};
};

// Carries out the request; a fault comes back as its description.
std::optional<std::string> perform(MemoryPort& memory, const RequestFields& r, RecordFiles& files, uint16_t& result) {
    // Stays 0 on each path that does not finish, so a name not found gives 0 with no fault.
    result = 0;
    // Tested before the operation is checked or memory is read, so a refused operation never
    // faults, whatever its pointers hold.
    if (files.refused_operations.count(r.operation) != 0) return std::nullopt;
    const bool read_op = r.operation == rr::kOperationRead;
    const bool write_op = r.operation == rr::kOperationWrite;
    const bool known = (r.file == rr::kFileUsers && (read_op || write_op)) || (r.file == rr::kFileAliases && read_op);
    if (!known) {
        return "record request: unknown operation " + std::to_string(r.operation) + " on file " +
               std::to_string(r.file);
    }
    const std::optional<std::vector<uint8_t>> length_bytes = read_exact(memory, r.length_word, 2);
    if (!length_bytes) return "record request: the length word at " + far_text(r.length_word) + " cannot be read";
    const uint16_t length = contract::load_u16(length_bytes->data());
    // This bound keeps the copy into the record below from running past its 620 bytes. It covers
    // alias reads too: 621 is a fault there, although at most 64 bytes would be sent.
    if (length > contract::user_record::kSize) {
        return "record request: length " + std::to_string(length) + " is over " +
               std::to_string(contract::user_record::kSize);
    }
    const std::optional<std::vector<uint8_t>> key = memory.read_some(r.key, rr::kKeySize);
    // A key cut short by the end of memory will do if at least one byte of the name is there; the
    // test also keeps the subtraction below from wrapping.
    if (!key || key->size() <= rr::kKeyName) return "record request: the key at " + far_text(r.key) + " cannot be read";
    const std::string name = text_field(key->data() + rr::kKeyName, key->size() - rr::kKeyName);

    if (r.file == rr::kFileAliases) {
        std::optional<std::array<uint8_t, kAliasRecordSize>> alias;
        if (auto error = find_alias(files.alias_path, name, alias)) return "record request: " + *error;
        if (!alias) return std::nullopt;
        // A length of 100 sends the whole 64-byte record, 40 just its first 40 bytes.
        const size_t count = std::min<size_t>(length, kAliasRecordSize);
        if (!memory.write(r.data, alias->data(), count)) {
            return "record request: the data buffer at " + far_text(r.data) + " cannot be written";
        }
        result = rr::kResultDone;
        return std::nullopt;
    }

    const int index = find_user(files.users, name);
    if (index < 0) return std::nullopt;
    UserRecordBytes& record = files.users.records[static_cast<size_t>(index)];
    if (read_op) {
        if (!memory.write(r.data, record.data(), length)) {
            return "record request: the data buffer at " + far_text(r.data) + " cannot be written";
        }
        result = rr::kResultDone;
        return std::nullopt;
    }
    // Read in full before the record is touched, so an unreadable buffer leaves it as it was.
    const std::optional<std::vector<uint8_t>> data = read_exact(memory, r.data, length);
    if (!data) return "record request: the data buffer at " + far_text(r.data) + " cannot be read";
    const UserRecordBytes before = record;
    // A short write replaces only the front: with length 100, bytes 100 to 619 keep their values.
    std::copy(data->begin(), data->end(), record.begin());
    if (auto error = save_user_file(files.users)) {
        // Puts the loaded record back, so later reads do not return data whose save failed.
        record = before;
        return "record request: the user file cannot be written: " + *error;
    }
    result = rr::kResultDone;
    return std::nullopt;
}

}  // namespace

RecordOutcome carry_out_record_request(MemoryPort& memory, platform::FarAddress request, RecordFiles& files) {
    RecordOutcome outcome;
    const std::optional<std::vector<uint8_t>> block = read_exact(memory, request, rr::kSize);
    if (!block) {
        outcome.fault = "record request: the RecordRequest at " + far_text(request) + " cannot be read";
        return outcome;
    }
    RequestFields r;
    r.operation = contract::load_u16(&(*block)[rr::kOperation]);
    r.file = contract::load_u16(&(*block)[rr::kFile]);
    r.data = contract::load_far(&(*block)[rr::kData]);
    r.length_word = contract::load_far(&(*block)[rr::kLength]);
    r.key = contract::load_far(&(*block)[rr::kKey]);
    outcome.fault = perform(memory, r, files, outcome.result);
    // Written after a fault as well, so the door finds 0 there and not an old value. If this write
    // fails, a user record already saved stays saved.
    outcome.result_written = write_u16(memory, contract::far_plus(request, rr::kResult), outcome.result);
    if (!outcome.result_written) {
        const std::string note = "the result word at " + far_text(contract::far_plus(request, rr::kResult)) +
                                 " cannot be written";
        outcome.fault = outcome.fault ? *outcome.fault + "; " + note : "record request: " + note;
    }
    return outcome;
}

}  // namespace sim
