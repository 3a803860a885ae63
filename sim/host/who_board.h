// The host's who board: who sits on which node, and every way in the host listens on, posted to
// who.txt (who_file.h) whenever a seat is taken or let go. A node is a seat, so connections still
// logging in are on none and are not on the board.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/host/who_file.h"

namespace sim {

class WhoBoardKeeper {
public:
    // `fronts`: each way in as the sysop reads it ("telnet 127.0.0.1:2323", "ssh ...").
    WhoBoardKeeper(const std::string& dir, int nodes, const std::vector<std::string>& fronts);

    // The seated callers, in any order (the board lists them by node). The reason the last
    // write failed, once; nothing when it has not.
    std::optional<std::string> post(std::vector<WhoEntry> seated);

    // Waits until every board posted is on file.
    void flush() { writer_.flush(); }

private:
    WhoBoard board_;
    WhoWriter writer_;  // removes who.txt as the host goes
};

}  // namespace sim
