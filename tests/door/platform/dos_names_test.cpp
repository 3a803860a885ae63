/*
 * Checks how DOS names with drive letters, either kind of slash, dots and any letter case map to
 * host paths through a DriveTable. Existing names are matched without regard to case, so the
 * fixture builds a real directory tree with mixed-case names. It roots drives C and E in that tree
 * and puts the current directory two levels below C's root, which is where relative names start.
 */
#include "door/platform/dos_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "door/platform/dos_file.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

class DosNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's tree.
        root = fs::temp_directory_path() / ("dos_names_test." + std::to_string(::getpid()));
        fs::create_directories(root / "Bbs" / "Node1");
        fs::create_directories(root / "other");
        for (const char* name : {"Bbs/Codes.Dat", "Bbs/Node1/TOLLEX.CFG", "Bbs/codes.DAT", "Bbs/a-long-code-list.text"}) {
            std::ofstream(root / name) << "x";
        }
        c_root = root.string();
        other_root = (root / "other").string();
        // The table stores bare pointers, so the strings are members of the fixture and must not
        // change while the table is in use.
        drives.roots['C' - 'A'] = c_root.c_str();
        drives.roots['E' - 'A'] = other_root.c_str();
        drives.current_drive = 'C';
        drives.current_dir = "Bbs/Node1";
    }
    void TearDown() override { fs::remove_all(root); }

    // The mapped path below the root, or "(none)" when the name cannot be mapped.
    std::string mapped(const char* name, size_t room = 4096) {
        char out[4096];
        if (!platform::map_dos_name(drives, name, out, room)) return "(none)";
        const std::string path = out;
        // A path outside C's root, such as /etc/hostname, is returned whole.
        return path.rfind(c_root, 0) == 0 ? path.substr(c_root.size()) : path;
    }

    fs::path root;
    std::string c_root;
    std::string other_root;
    platform::DriveTable drives;
};

TEST_F(DosNames, NamesMapOntoTheDrivesDirectories) {
    struct Case {
        const char* name;
        const char* path;
    };
    // From Bbs/Node1 two ".." reach the root of the drive; a third would climb above it, so the
    // name is refused, as is one on D, which has no root.
    const Case cases[] = {
        {"tollex.cfg", "/Bbs/Node1/TOLLEX.CFG"},
        {"C:TOLLEX.cfg", "/Bbs/Node1/TOLLEX.CFG"},
        {"c:\\bbs\\node1\\tollex.cfg", "/Bbs/Node1/TOLLEX.CFG"},
        {"C:/BBS/./NODE1/tollex.cfg", "/Bbs/Node1/TOLLEX.CFG"},
        {"..\\A-LONG-CODE-LIST.TEXT", "/Bbs/a-long-code-list.text"},
        // Two files that DOS could not tell apart: the first in byte order, whatever the
        // directory's own order.
        {"\\bbs\\codes.dat", "/Bbs/Codes.Dat"},
        // What does not exist keeps the case given, below what does.
        {"..\\New\\Tollex.Dup", "/Bbs/New/Tollex.Dup"},
        {"Tollex.Dup", "/Bbs/Node1/Tollex.Dup"},
        {"..\\..\\..\\x", "(none)"},
        {"\\..\\x", "(none)"},
        {"D:\\X", "(none)"},
        {"E:x.dat", "/other/x.dat"},
        {"", "(none)"},
        {"/etc/hostname", "/etc/hostname"},
    };
    for (const Case& c : cases) EXPECT_EQ(mapped(c.name), c.path) << c.name;
    // The part below the root has 21 characters, so 10 beyond the root's length cannot hold it.
    EXPECT_EQ(mapped("tollex.cfg", c_root.size() + 10), "(none)") << "a path longer than its room";
}

TEST_F(DosNames, WithoutAMachineTheWorkingDirectoryIsTheRootOfC) {
    const platform::DriveTable alone = platform::drive_table_from_environment();
    EXPECT_EQ(alone.current_drive, 'C');
    ASSERT_NE(alone.roots['C' - 'A'], nullptr);
    EXPECT_STREQ(alone.roots['C' - 'A'], ".");
    EXPECT_EQ(alone.roots['D' - 'A'], nullptr);
    char out[64];
    // The current directory here is the root itself, so a single ".." already climbs too far.
    EXPECT_FALSE(platform::map_dos_name(alone, "..\\tollex.cfg", out, sizeof out));
}

}  // namespace
}  // namespace host_test
