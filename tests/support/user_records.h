// UserRecords and alias records as the host's files hold them, for test fixtures.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "wire/host_contract.h"

namespace testsupport {

// Lays one user out as a fixed-size binary record in a string, which a test can write as a whole
// users.dat; bytes not set here stay zero.
inline std::string user_record(const std::string& name, int32_t credits, int16_t level = 0,
                               int16_t screen_lines = 24) {
    namespace ur = contract::user_record;
    std::string bytes(ur::kSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    // A longer name is cut one byte short of the field, so a terminating NUL remains.
    std::memcpy(b + ur::kUserName, name.data(), std::min(name.size(), ur::kUserNameSize - 1));
    // The cast keeps a negative balance's bits: -1 goes in as 0xFFFFFFFF.
    contract::store_u32(b + ur::kCredits, static_cast<uint32_t>(credits));
    contract::store_u16(b + ur::kLevel, static_cast<uint16_t>(level));
    contract::store_u16(b + ur::kScreenLines, static_cast<uint16_t>(screen_lines));
    return bytes;
}

}  // namespace testsupport
