// Runs the real door under the real marrick-sim, in a scratch directory of its own, and hands back
// what a caller and the sysop would see: the exit status, the bytes the door sent, the files left.
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace session {

struct Result {
    int exit_code = -1;  // marrick-sim's exit status (the door's exit code)
    std::string transcript;  // the door's bytes to the caller, exactly as sent
    std::string out;         // marrick-sim's standard output (the caller's screen)
    std::string err;         // marrick-sim's standard error
};

class Session : public testsupport::ScratchDir {
public:
    void write_file(const std::string& name, const std::string& bytes) const { write(name, bytes); }
    std::string read_file(const std::string& name) const { return read(name); }

    // Runs marrick-sim with the caller's script (one typed line or directive per element) and
    // the extra options, the door being `door` (empty: the real paywick) with `door_args`.
    Result run(const std::vector<std::string>& script, const std::vector<std::string>& options = {},
               const std::string& door = "", const std::vector<std::string>& door_args = {});

    // Runs marrick-sim with exactly these arguments (no script, transcript or dir added).
    Result run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes = "");
};

// How often `needle` stands in `haystack`, without overlaps.
size_t count(const std::string& haystack, const std::string& needle);

// Path of a probe door built beside the tests.
std::string probe_door(const std::string& name);

// Golden transcripts keep escapes readable: \e is ESC, \r CR, \n LF, \\ a backslash, \xHH a byte;
// the file's own line breaks are only for the reader and carry nothing.
std::string decode_golden(const std::string& text);
std::string encode_readable(const std::string& bytes);
std::string golden(const std::string& name);

}  // namespace session
