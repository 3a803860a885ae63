// The host carrying out one record request: it reads the RecordRequest, its length word and
// key in the requester's memory, reads or writes the record in the user file or the alias
// file, and writes the result word.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "wire/far_address.h"
#include "sim/machine/memory_port.h"
#include "sim/machine/user_store.h"

namespace sim {

struct RecordFiles {
    UserFile& users;
    std::string alias_path;
    std::set<uint16_t> refused_operations;  // --refuse-record: answered with result 0
};

struct RecordOutcome {
    uint16_t result = 0;
    bool result_written = false;
    // A request that the host could not make sense of (bad addresses, lengths, files): the host
    // logs it; the requester still gets its completion.
    std::optional<std::string> fault;
    // The host's own trouble with a sound request (its user file cannot be written).
    std::optional<std::string> host_trouble;
};

// Result 1 when done, 0 when refused or not found (or on a fault). A fault never stops the
// host: whatever went wrong is described in `fault`.
Async<RecordOutcome> carry_out_record_request(MemoryPort& memory, wire::FarAddress request, RecordFiles& files);

}  // namespace sim
