/*
 * Carries out a door's record request as a coroutine that waits on the requester's memory. The
 * request block is read first, perform then checks it and moves the record between that memory and
 * the user or alias file, and the result word is written last, after any data. The requester sees
 * only 1 or 0; the reasons go into the outcome, as a fault for a bad request and as host_trouble
 * for a failed save. A refusal or an unknown name gives 0 with neither.
 */
#include "sim/machine/record_service.h"

#include <algorithm>
#include <cstring>

#include "wire/host_contract.h"

namespace sim {

namespace rr = contract::record_request;

namespace {

// What a request asks for: read in full before anything is done.
struct RequestFields {
    uint16_t operation = 0;
    uint16_t file = 0;
    wire::FarAddress data{};
    wire::FarAddress length_word{};
    wire::FarAddress key{};
};

// Carries out the request; a fault comes back as its description.
Async<std::optional<std::string>> perform(MemoryPort& memory, RequestFields r, RecordFiles& files,
                                          RecordOutcome& outcome) {
    uint16_t& result = outcome.result;
    // Each early return below leaves this 0; it becomes 1 only once the data has been moved.
    result = 0;
    // Refusal goes by the operation number alone and comes before the file is checked, so a
    // refused operation gets a quiet 0 even on an unknown file.
    if (files.refused_operations.count(r.operation) != 0) co_return std::nullopt;
    const bool read_op = r.operation == rr::kOperationRead;
    const bool write_op = r.operation == rr::kOperationWrite;
    const bool known = (r.file == rr::kFileUsers && (read_op || write_op)) || (r.file == rr::kFileAliases && read_op);
    if (!known) {
        co_return "record request: unknown operation " + std::to_string(r.operation) + " on file " +
               std::to_string(r.file);
    }
    const std::optional<std::vector<uint8_t>> length_bytes = co_await read_exact(memory, r.length_word, 2);
    if (!length_bytes) co_return "record request: the length word at " + far_text(r.length_word) + " cannot be read";
    const uint16_t length = contract::load_u16(length_bytes->data());
    // This limit keeps the copies below inside the user record, as both count length bytes from
    // its start.
    if (length > contract::user_record::kSize) {
        co_return "record request: length " + std::to_string(length) + " is over " +
            std::to_string(contract::user_record::kSize);
    }
    const std::optional<std::vector<uint8_t>> key = co_await memory.read_some(r.key, rr::kKeySize);
    // The key may come back short. One byte of the name is enough, as text_field stops at a zero
    // or at the last byte read.
    if (!key || key->size() <= rr::kKeyName) co_return "record request: the key at " + far_text(r.key) + " cannot be read";
    const std::string name = text_field(key->data() + rr::kKeyName, key->size() - rr::kKeyName);

    if (r.file == rr::kFileAliases) {
        std::optional<std::array<uint8_t, kAliasRecordSize>> alias;
        if (auto error = find_alias(files.alias_path, name, alias)) co_return "record request: " + *error;
        if (!alias) co_return std::nullopt;
        // A length beyond the alias record gives just that record; the rest of the requester's
        // buffer is not written.
        const size_t count = std::min<size_t>(length, kAliasRecordSize);
        if (!co_await memory.write(r.data, Bytes(alias->begin(), alias->begin() + static_cast<std::ptrdiff_t>(count)))) {
            co_return "record request: the data buffer at " + far_text(r.data) + " cannot be written";
        }
        result = rr::kResultDone;
        co_return std::nullopt;
    }

    const int index = find_user(files.users, name);
    if (index < 0) co_return std::nullopt;
    if (read_op) {
        const UserRecordBytes& record = files.users.records[static_cast<size_t>(index)];
        // The bytes are copied out before the wait begins, so the reference to the record is not
        // used after it.
        if (!co_await memory.write(r.data, Bytes(record.begin(), record.begin() + length))) {
            co_return "record request: the data buffer at " + far_text(r.data) + " cannot be written";
        }
        result = rr::kResultDone;
        co_return std::nullopt;
    }
    const std::optional<Bytes> data = co_await read_exact(memory, r.data, length);
    if (!data) co_return "record request: the data buffer at " + far_text(r.data) + " cannot be read";
    // The record is looked up again: the user file may have grown while the door answered.
    UserRecordBytes& record = files.users.records[static_cast<size_t>(index)];
    const UserRecordBytes before = record;
    // Only the first length bytes change: a length of 100 leaves bytes 100 to 619 as they were,
    // though the whole record is then stored.
    std::copy(data->begin(), data->end(), record.begin());
    if (auto error = store_user_record(files.users, static_cast<size_t>(index))) {
        // The old bytes come back before the next wait, so later requests do not read a change
        // that was reported as not done.
        record = before;
        outcome.host_trouble = "record request: the user file cannot be written: " + *error;
        co_return std::nullopt;
    }
    result = rr::kResultDone;
    co_return std::nullopt;
}

}  // namespace

Async<RecordOutcome> carry_out_record_request(MemoryPort& memory, wire::FarAddress request, RecordFiles& files) {
    RecordOutcome outcome;
    const std::optional<Bytes> block = co_await read_exact(memory, request, rr::kSize);
    if (!block) {
        outcome.fault = "record request: the RecordRequest at " + far_text(request) + " cannot be read";
        co_return outcome;
    }
    RequestFields r;
    r.operation = contract::load_u16(&(*block)[rr::kOperation]);
    r.file = contract::load_u16(&(*block)[rr::kFile]);
    r.data = contract::load_far(&(*block)[rr::kData]);
    r.length_word = contract::load_far(&(*block)[rr::kLength]);
    r.key = contract::load_far(&(*block)[rr::kKey]);
    outcome.fault = co_await perform(memory, r, files, outcome);
    // Written after a fault too, so that the requester gets its 0. When this write fails, the
    // outcome's result can still be 1: a finished save is not undone.
    outcome.result_written = co_await write_u16(memory, contract::far_plus(request, rr::kResult), outcome.result);
    if (!outcome.result_written) {
        const std::string note = "the result word at " + far_text(contract::far_plus(request, rr::kResult)) +
                                 " cannot be written";
        outcome.fault = outcome.fault ? *outcome.fault + "; " + note : "record request: " + note;
    }
    co_return outcome;
}

}  // namespace sim
