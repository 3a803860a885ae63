// Numbers as marrick-sim reads them from its command line, its scripts and its own files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// A whole decimal number, or hexadecimal after 0x, with an optional sign; nothing else around it.
std::optional<int64_t> parse_number(const std::string& text);

}  // namespace sim
