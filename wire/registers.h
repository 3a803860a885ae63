// The 16-bit register set that a software interrupt takes and gives back.
#pragma once

#include <cstdint>

namespace wire {

struct Registers {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t si = 0;
    uint16_t di = 0;
    uint16_t ds = 0;
    uint16_t es = 0;
};

inline uint8_t high_byte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
inline uint8_t low_byte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
inline uint16_t make_word(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>((high << 8) | low);
}

}  // namespace wire
