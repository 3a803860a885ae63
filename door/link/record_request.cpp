// Record requests: the host reads and stores records in its files for the door. Which of the two
// requests a host understands depends on its version (link.old_host).
#include "door/link/record_request.h"

#include <cstring>

#include "door/link/bounded_text.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/host_kernel.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace host {

RecordStore record_store;
const platform::StateRecord record_store_record{record_store};

uint8_t* caller_record_bytes() {
    return platform::host_memory(link.caller_record, contract::user_record::kSize);
}

namespace {

namespace rr = contract::record_request;
using wire::FarAddress;

// The result word starts at 0, so a host that never writes it reports "not done".
void fill_request(uint8_t* block, uint16_t operation, uint16_t file, wire::FarAddress data,
                  wire::FarAddress length_word, wire::FarAddress key, uint16_t key_number) {
    std::memset(block, 0, rr::kSize);
    contract::store_u16(block + rr::kOperation, operation);
    contract::store_u16(block + rr::kFile, file);
    contract::store_far(block + rr::kData, data);
    contract::store_far(block + rr::kLength, length_word);
    contract::store_far(block + rr::kKey, key);
    contract::store_u16(block + rr::kKeyNumber, key_number);
}

// Type 16 to the request queue; the host answers type 10 on the input queue. Everything else
// that comes meanwhile is dropped, a typed line included; terminate ends the door with 0 (or is
// kept for the end of a held stretch).
uint16_t request_old_host(uint16_t operation, uint16_t file, wire::FarAddress data,
                          wire::FarAddress length_word, wire::FarAddress key, uint16_t key_number) {
    namespace fo = contract::record_frame_old;
    uint8_t* block = record_store.old_request_block;
    uint8_t* frame = record_store.old_request_frame;
    fill_request(block, operation, file, data, length_word, key, key_number);
    contract::store_u16(frame + fo::kType, contract::kFrameRecordOld);
    const wire::FarAddress block_at = platform::far_of_held(block, rr::kSize);
    contract::store_far(frame + fo::kRequest, block_at);
    const wire::FarAddress frame_at = platform::far_of_held(frame, fo::kSize);
    door_send(link.request_queue, frame_at, static_cast<uint16_t>(fo::kSize));
    for (;;) {
        door_receive(link.input_queue, frame_at, static_cast<uint16_t>(fo::kSize));
        const uint16_t type = contract::load_u16(frame + fo::kType);
        if (type == contract::kFrameTerminate) door_take_terminate();
        if (type == contract::kFrameRecordDone) break;
    }
    platform::release_window(frame_at);
    platform::release_window(block_at);
    return contract::load_u16(block + rr::kResult);
}

// Type 28 to queue 0; the host sets the completion word when done. The door yields until then,
// without a time limit.
uint16_t request_new_host(uint16_t operation, uint16_t file, wire::FarAddress data,
                          wire::FarAddress length_word, wire::FarAddress key, uint16_t key_number) {
    namespace fn = contract::record_frame_new;
    uint8_t* block = record_store.record_request_block;
    uint8_t* frame = record_store.request_frame;
    fill_request(block, operation, file, data, length_word, key, key_number);
    std::memset(frame, 0, fn::kSize);
    contract::store_u16(frame + fn::kType, contract::kFrameRecordNew);
    const wire::FarAddress block_at = platform::far_of_held(block, rr::kSize);
    const wire::FarAddress completion_at =
        platform::far_of_held(record_store.completion, sizeof record_store.completion);
    contract::store_far(frame + fn::kRequest, block_at);
    contract::store_u16(frame + fn::kTaskNumber, link.task_number);
    contract::store_far(frame + fn::kCompletion, completion_at);
    contract::store_u16(record_store.completion, 0);
    door_send(contract::kQueueHost, platform::far_of(frame, fn::kSize),
              static_cast<uint16_t>(fn::kSize));
    while (contract::load_u16(record_store.completion) == 0) kernel_yield();
    platform::release_window(completion_at);
    platform::release_window(block_at);
    return contract::load_u16(block + rr::kResult);
}

// The key's name: at most the 31 characters of a user name, the rest of its field zero. `name`
// need not end within them (a record's user_name field may fill all 32 bytes).
void put_key_name(uint8_t* key, const char* name) {
    char* key_name = reinterpret_cast<char*>(key + rr::kKeyName);
    std::memset(key_name, 0, contract::user_record::kUserNameSize);
    copy_bounded(key_name, contract::user_record::kUserNameSize, name);
}

}  // namespace

// The buffers named by `data`, `length_word` and `key` belong to the host until this returns.
// Their windows are held for the request, so that the windows it opens itself cannot take
// their place.
uint16_t door_file_request(uint16_t operation, uint16_t file, wire::FarAddress data,
                           wire::FarAddress length_word, wire::FarAddress key, uint16_t key_number) {
    platform::hold_window(data);
    platform::hold_window(length_word);
    platform::hold_window(key);
    const uint16_t result =
        link.old_host ? request_old_host(operation, file, data, length_word, key, key_number)
                      : request_new_host(operation, file, data, length_word, key, key_number);
    platform::release_window(key);
    platform::release_window(length_word);
    platform::release_window(data);
    return result;
}

// File 5 turns an alias into the user name it stands for; a name that file 5 does not hold is
// looked up in the user file unchanged. Names keep their first 31 characters, as user names do.
uint16_t find_user_record(const char* name, uint8_t* record) {
    RecordStore& rs = record_store;
    // Each window is held as soon as it is had: with every window taken, the next one opened
    // would otherwise take the place of one already named (the record's, when its buffer had a
    // window of its own before).
    const wire::FarAddress record_at = platform::far_of_held(record, contract::user_record::kSize);
    const wire::FarAddress length_at = platform::far_of_held(rs.lookup_length, sizeof rs.lookup_length);
    const wire::FarAddress key_at = platform::far_of_held(rs.lookup_key, sizeof rs.lookup_key);

    copy_bounded(rs.lookup_name, sizeof rs.lookup_name, name);
    put_key_name(rs.lookup_key, rs.lookup_name);
    contract::store_u16(rs.lookup_length, rr::kAliasReadLength);
    if (door_file_request(rr::kOperationRead, rr::kFileAliases, record_at, length_at, key_at, 0) ==
        rr::kResultDone) {
        copy_bounded(rs.lookup_name, sizeof rs.lookup_name, reinterpret_cast<const char*>(record));
    }
    put_key_name(rs.lookup_key, rs.lookup_name);
    contract::store_u16(rs.lookup_length, static_cast<uint16_t>(contract::user_record::kSize));
    const uint16_t result = door_file_request(rr::kOperationRead, rr::kFileUsers, record_at, length_at, key_at, 0);
    platform::release_window(key_at);
    platform::release_window(length_at);
    platform::release_window(record_at);
    return result;
}

// The host reads the stored record by name (operation 5) before it accepts a write (operation
// 3) with the same key and buffers; the record goes into the store's own buffer only after that
// read, which the host fills with the stored record.
StoreResult store_user_record(const uint8_t* record) {
    namespace ur = contract::user_record;
    RecordStore& rs = record_store;
    contract::store_u16(rs.record_length, static_cast<uint16_t>(ur::kSize));
    put_key_name(rs.record_key, reinterpret_cast<const char*>(record + ur::kUserName));
    // Held from the first, as a lookup's are: a window opened later must not take the place of
    // one these requests name.
    const wire::FarAddress data = platform::far_of_held(rs.record_buffer, sizeof rs.record_buffer);
    const wire::FarAddress length = platform::far_of_held(rs.record_length, sizeof rs.record_length);
    const wire::FarAddress key = platform::far_of_held(rs.record_key, sizeof rs.record_key);
    StoreResult result = StoreResult::kStored;
    if (door_file_request(rr::kOperationRead, rr::kFileUsers, data, length, key, 0) != rr::kResultDone) {
        result = StoreResult::kNotRead;
    } else {
        std::memcpy(rs.record_buffer, record, ur::kSize);
        if (door_file_request(rr::kOperationWrite, rr::kFileUsers, data, length, key, 0) != rr::kResultDone) {
            result = StoreResult::kNotWritten;
        }
    }
    platform::release_window(key);
    platform::release_window(length);
    platform::release_window(data);
    return result;
}

}  // namespace host
