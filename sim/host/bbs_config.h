// The door's configuration (tollex.cfg) as the host reads it: only what the host shows of it,
// the system name, and the data lines check walks. The door reads the file itself; the host never
// acts on it.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The configuration's data lines: its DOS text lines (CR LF or LF, cut at a Ctrl-Z) after the
// comment lines at its top, each without its line end.
std::vector<std::string> config_data_lines(const std::string& bytes);

// The system name the door shows for the BBS in `dir` (tollex.cfg's first data line, found in
// any letter case, cut to the door's 79 characters), in CP437 as the file holds it; empty when
// there is no configuration or it names none.
std::string system_name_in(const std::string& dir);

}  // namespace sim
