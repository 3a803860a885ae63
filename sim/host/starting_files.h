// The files a new BBS directory starts with (`marrick-sim init`): the demo's information text
// and VORN's two information files, built into marrick-sim from demo/.
#pragma once

#include <string_view>
#include <vector>

namespace sim {

struct StartingFile {
    const char* name;
    std::string_view bytes;
};

const std::vector<StartingFile>& starting_files();

}  // namespace sim
