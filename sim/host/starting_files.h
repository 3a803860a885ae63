// The files a new BBS directory starts with (`marrick-sim init`): the information text of the one
// call entry init writes (dist/new-bbs/) and VORN's two information files (demo/), built into
// marrick-sim.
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
