// What the manager's search of the redemption log shows, byte for byte, wherever a test reads it.
#pragma once

#include <string>

namespace session {

inline const std::string kSearchMenu =
    "\r\r  Search for Redemption Info\r\r  1. Enter redemption code\r  2. Enter Date Range\r"
    "  3. Enter Username\r\rSelect or 'x' to quit: ";
// The pause after each page of found lines.
inline const std::string kPress = "Press [ENTER]";

}  // namespace session
