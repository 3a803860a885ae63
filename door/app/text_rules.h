// The rules every data file and every caller's answer share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// A decimal number as text files give it: blanks (32 and 9) skipped, an optional sign, digits
// up to the first other character; 0 when there are none. Wraps modulo 2^32.
int32_t read_decimal(const char* text);
// The same, keeping the low 16 bits.
int16_t read_decimal_16(const char* text);

// Only the letters A to Z fold.
char fold_upper(char c);
bool equal_folded(const char* a, const char* b);
// Copies at most room - 1 characters and zero-terminates; returns the length copied.
size_t copy_text(char* dest, size_t room, const char* source);

}  // namespace app
