#include "scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScratchDir::ScratchDir() {
    // marrick-sim serves no directory its group or others may write, so nothing the tests make
    // (folders, files, and what the programs they start make) is made so, whatever umask the
    // tests were started under.
    umask(umask(0) | 022);
    char pattern[] = "/tmp/paywick-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (std::getenv("PAYWICK_KEEP_SESSIONS") == nullptr) std::filesystem::remove_all(dir_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string; exists tells the two apart.
std::string ScratchDir::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ScratchDir::exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

}  // namespace testsupport
