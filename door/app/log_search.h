// Option S (manager only): a search of the redemption log, tollex.log.
#pragma once

#include <cstdint>

namespace app {

enum class SearchKind : uint8_t { ByCode = 1, ByDateRange = 2, ByUserName = 3 };

// The search menu, until the manager leaves it.
void search_log();

// Reads the log from its first line and shows each matching line as "Entry N: line" (a code
// search only the first), then waits for Enter. A log that cannot be opened shows nothing and
// waits for nothing. `end` is the end date of a date range, else unused.
void scan_log(SearchKind kind, const char* text, const char* end);

}  // namespace app
