// Golden sessions: a file that holds a whole session (the node's files, marrick-sim's options,
// the caller's script) and what it must give (the exit code, the door's bytes, the live record).
// tests/session/golden_test.cpp runs every file of the folder; docs/testing.md shows the format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Bytes written so that a reader sees them: \e is ESC, \r CR, \n LF, \\ a backslash, \xHH any
// other byte outside printable ASCII. A line break follows each CR and LF; the text's own line
// breaks carry nothing.
std::string encode_readable(const std::string& bytes);
std::string decode_readable(const std::string& text);

// Byte sequences that many golden sessions share (the door's banner), each written once as
// parts/NAME.bytes in readable form and named in a transcript by a line {{NAME}}.
using GoldenParts = std::map<std::string, std::string>;
GoldenParts load_golden_parts(const std::string& parts_dir);

struct GoldenSession {
    std::string heading;  // the comment lines that say what the session shows
    std::vector<std::pair<std::string, std::string>> files;  // node files: name, bytes
    std::vector<std::string> options;
    std::string door;  // a test door's name; empty: paywick
    std::vector<std::string> door_args;
    std::vector<std::string> script;
    int exit_code = 0;
    std::string transcript;             // bytes, parts already put in
    std::optional<std::string> record;  // --record-out's lines, when the session checks them
};

// Reads a golden file; throws std::runtime_error naming the line that is wrong.
GoldenSession read_golden(const std::string& text, const GoldenParts& parts);

// The file again, with the outcome given in place of the one it held: what
// PAYWICK_UPDATE_GOLDEN=1 writes. Parts whose bytes turn up in the transcript are named.
std::string write_golden(const GoldenSession& session, const GoldenParts& parts);

}  // namespace testsupport
