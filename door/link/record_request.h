// The caller's account record in the host's table, and the requests that have the host read
// and store records in its files.
#pragma once

#include <cstdint>

#include "wire/host_contract.h"
#include "door/platform/far.h"

namespace host {

// The fields of the door's record requests, beside the HostLink.
struct RecordStore {
    uint8_t record_request_block[contract::record_request::kSize] = {};
    uint8_t request_frame[contract::record_frame_new::kSize] = {};
    uint8_t record_buffer[contract::user_record::kSize] = {};
    // The length word, little-endian as the host reads it.
    uint8_t record_length[2] = {};
    uint8_t record_key[contract::record_request::kKeySize] = {};
    // Set by the host when a new-host request is done.
    uint8_t completion[2] = {};
    // The old-host path's RecordRequest and its 6-byte frame, apart from the new path's.
    uint8_t old_request_block[contract::record_request::kSize] = {};
    uint8_t old_request_frame[contract::record_frame_old::kSize] = {};
    // find_user_record's own key buffer and length word, and the name it looks up (31
    // characters and a zero, as a user name), kept apart since the host may write the key.
    uint8_t lookup_key[contract::record_request::kKeySize] = {};
    uint8_t lookup_length[2] = {};
    char lookup_name[contract::user_record::kUserNameSize] = {};
};

extern RecordStore record_store;

// The caller's UserRecord in place in the host's table (620 bytes), or nullptr before attach.
uint8_t* caller_record_bytes();

// Has the host carry out one record request; returns its result word (1 = done).
uint16_t door_file_request(uint16_t operation, uint16_t file, wire::FarAddress data,
                           wire::FarAddress length_word, wire::FarAddress key,
                           uint16_t key_number);

// Reads the record of `name` (an alias that file 5 knows is first turned into its user name)
// into `record` (620 bytes of door memory). Returns the last request's result.
uint16_t find_user_record(const char* name, uint8_t* record);

enum class StoreResult : uint8_t {
    kStored,
    kNotRead,     // the host has no stored record by the record's name: nothing was written
    kNotWritten,  // the host refused the write
};

// Has the host store `record` (a UserRecord, 620 bytes) in its user file under the record's own
// user_name (its first 31 characters).
StoreResult store_user_record(const uint8_t* record);

}  // namespace host
