/*
 * Fills in the process id, ways in and node count once, then at each post swaps in the callers
 * sorted by node and hands the whole board to a writer thread.
 */
#include "sim/host/who_board.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace sim {

WhoBoardKeeper::WhoBoardKeeper(const std::string& dir, int nodes, const std::vector<std::string>& fronts)
    : writer_(who_path_for(dir)) {
    board_.host_pid = getpid();
    for (const std::string& front : fronts) board_.listen += (board_.listen.empty() ? "" : ", ") + front;
    board_.node_count = nodes;
}

std::optional<std::string> WhoBoardKeeper::post(std::vector<WhoEntry> seated) {
    std::sort(seated.begin(), seated.end(), [](const WhoEntry& a, const WhoEntry& b) { return a.node < b.node; });
    board_.entries = std::move(seated);
    writer_.post(board_);
    // The write runs on its own thread, so this may tell of an earlier board's failure.
    return writer_.take_error();
}

}  // namespace sim
