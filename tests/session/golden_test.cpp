// Every file of golden/ is one whole session through marrick-sim, byte for byte.
// PAYWICK_UPDATE_GOLDEN=1 writes what the door sent back into the files instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"
#include "sim_session.h"

namespace {

using testsupport::GoldenSession;

const std::filesystem::path kGoldenDir = GOLDEN_DIR;

// Directory order is unspecified, so the names are sorted to keep the test order the same
// everywhere.
std::vector<std::string> golden_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kGoldenDir)) {
        if (entry.path().extension() == ".golden") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Binary mode keeps CR and LF bytes as stored; a file that can't be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, SessionGivesTheseBytes) {
    const std::filesystem::path file = kGoldenDir / GetParam();
    const testsupport::GoldenParts parts = testsupport::load_golden_parts(kGoldenDir / "parts");
    GoldenSession g;
    // A golden file that can't be parsed fails its own test by name, and FAIL returns before any
    // session runs.
    try {
        g = testsupport::read_golden(slurp(file), parts);
    } catch (const std::exception& e) {
        FAIL() << file.string() << ": " << e.what();
    }

    const testsupport::Session s(g.files);
    std::vector<std::string> options = g.options;
    // The record goes into the session's own directory, where s.read finds it after the run.
    if (g.record) options.insert(options.end(), {"--record-out", s.path("record.out")});
    const std::string door = g.door.empty() ? "" : testsupport::test_door(g.door);
    const testsupport::Result r = s.run(g.script, options, door, g.door_args);

    // Starting from a copy of g keeps the script, options and files, so a rewrite changes just the
    // results.
    GoldenSession seen = g;
    seen.exit_code = r.exit_code;
    seen.transcript = r.transcript;
    if (g.record) seen.record = s.read("record.out");

    const char* update = std::getenv("PAYWICK_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << testsupport::write_golden(seen, parts);
        std::cout << "rewrote " << file.string() << "\n";
        // Returns before the comparisons, so an update run passes whatever the door sent.
        return;
    }
    EXPECT_EQ(r.exit_code, g.exit_code) << r.err;
    // Both sides are encoded so that a mismatch prints as text instead of raw control bytes.
    EXPECT_EQ(testsupport::encode_readable(r.transcript), testsupport::encode_readable(g.transcript))
        << "PAYWICK_UPDATE_GOLDEN=1 rewrites " << file.string();
    if (g.record) {
        // seen.record was filled under this same condition, so both dereferences have a value.
        EXPECT_EQ(*seen.record, *g.record);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, Golden, ::testing::ValuesIn(golden_files()), test_name);

}  // namespace
