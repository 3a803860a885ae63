/*
 * Exercises the DosFile layer on real files: line-end translation in text mode, Ctrl-Z as the end,
 * appending, binary access, the refusal of anything but plain files, and share denials within one
 * process and between two. Files are prepared and inspected with ordinary binary streams, so the
 * layer is not checked only against itself. Text reading is run from a file and from memory, and
 * both must give the same lines. For sharing, one DosFile is held open while short-lived probes
 * try to open the same path.
 */
#include "door/platform/dos_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace host_test {
namespace {

using platform::DosFile;
using platform::FileAccess;
using platform::FileMode;
using platform::FileShare;
using platform::OpenOptions;

// GoogleTest builds a new fixture object for each test, so no test sees another's DosFile or
// ScratchDir object.
class DosFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch.path(name); }
    // Reads without translation, so the CR of each line end shows in comparisons. A file that
    // cannot be opened gives an empty string.
    static std::string bytes_of(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put_bytes(const std::string& p, const std::string& bytes) {
        // The temporary stream truncates the file and closes at the end of this statement, so the
        // bytes are written out before a caller opens the path again.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Collects lines until a read returns 0. The room must not exceed the 256 bytes of the buffer;
    // a smaller one makes long lines come back in pieces. Each piece is copied as a C string, so a
    // zero byte in the data would cut it short.
    static std::vector<std::string> lines_of(DosFile& file, size_t room) {
        std::vector<std::string> lines;
        char buffer[256];
        while (platform::dos_read_line(file, buffer, room) > 0) lines.emplace_back(buffer);
        return lines;
    }

    testsupport::ScratchDir scratch;
    // Initialised from scratch, so it has to stay declared after it.
    const std::string& dir = scratch.dir();
};

TEST_F(DosFiles, TextModeWritesCrLfAndAppendCreatesTheFile) {
    const std::string p = path("tollex.dup");
    DosFile file;
    ASSERT_TRUE(platform::dos_open(file, p.c_str(), {FileAccess::Append, FileMode::Text}));
    // The 11 bytes are ten characters and the line feed; on disk they become 12, because the line
    // feed gains a CR.
    ASSERT_TRUE(platform::dos_write(file, "ABC-12-345\n", 11));
    platform::dos_close(file);
    ASSERT_TRUE(platform::dos_open(file, p.c_str(), {FileAccess::Append, FileMode::Text}));
    // The lone CR must pass unchanged: only the line feed is expanded, so 4 bytes become 5.
    ASSERT_TRUE(platform::dos_write(file, "x\ry\n", 4));
    platform::dos_close(file);
    EXPECT_EQ(bytes_of(p), "ABC-12-345\r\nx\ry\r\n");

    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    ASSERT_TRUE(platform::dos_open(file, p.c_str(), {FileAccess::Read, FileMode::Text}));
    EXPECT_EQ(lines_of(file, 80), (std::vector<std::string>{"ABC-12-345\n", "x\ry\n"}));
    platform::dos_close(file);
}

// The same bytes read from a file and from memory: CR LF is one line end, a lone CR stays,
// Ctrl-Z ends the file, and the fgets rule cuts a long line into pieces of room - 1.
TEST_F(DosFiles, TextReadersFromFileAndMemoryAgree) {
    const std::string long_line(100, 'L');
    // The literal is split after the Ctrl-Z because a hex escape takes every hex digit that
    // follows, and "af" would otherwise become part of it.
    const std::string bytes = "one\r\ntwo\rhalf\r\n" + long_line + "\r\nlast\x1a" + "after\r\n";
    // With room 80 the line of 100 is cut into 79 characters, then the other 21 with the line
    // feed. "last" has no line feed because Ctrl-Z ends it, and "after" must not appear.
    const std::vector<std::string> expected = {
        "one\n", "two\rhalf\n", long_line.substr(0, 79), long_line.substr(79) + "\n", "last"};
    const std::string p = path("tollex.dat");
    put_bytes(p, bytes);

    DosFile file;
    ASSERT_TRUE(platform::dos_open(file, p.c_str(), {FileAccess::Read, FileMode::Text}));
    EXPECT_EQ(lines_of(file, 80), expected);
    EXPECT_TRUE(file.at_end);
    platform::dos_close(file);

    platform::dos_open_memory(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), FileMode::Text);
    EXPECT_EQ(lines_of(file, 80), expected);

    // Opening the memory again starts over at its first byte, so the skip below drops "one".
    platform::dos_open_memory(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), FileMode::Text);
    platform::dos_skip_line(file);
    char buffer[8];
    // Room 8 leaves 7 characters and the terminating zero, so the read stops inside "two\rhalf".
    EXPECT_EQ(platform::dos_read_line(file, buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "two\rhal");
    // A skip goes on from where the cut read stopped: the first drops only the remaining "f" and
    // its line end, the second the whole long line.
    platform::dos_skip_line(file);
    platform::dos_skip_line(file);
    EXPECT_EQ(platform::dos_read_line(file, buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "last");
}

// A CR LF pair split by the read-ahead still reads as one line end.
TEST_F(DosFiles, LineEndAcrossTheReadAheadIsOneLineEnd) {
    // Taken from the type itself, so the test follows a change of the buffer's size.
    const size_t ahead = sizeof DosFile{}.buffer;
    const std::string p = path("boundary.txt");
    // The value is the offset of the CR. With ahead - 1 the CR is the last byte of the first
    // read-ahead and the LF the first of the next; with ahead - 5 the CR LF and "z\r\n" fill the
    // read-ahead to its last byte.
    for (const size_t before : {ahead - 1, ahead - 5}) {
        // Lines of 3 characters and their CR LF up to just before the boundary, then one that
        // straddles it with its CR on one side and its LF on the other.
        std::string bytes;
        while (bytes.size() + 5 <= before - 4) bytes += "abc\r\n";
        // The loop above leaves 4 to 8 characters for this line. With its line feed it reads as at
        // least 5, so it cannot be mistaken for an "abc" line, which reads as 4.
        const std::string straddling(before - bytes.size(), 'p');
        put_bytes(p, bytes + straddling + "\r\nz\r\n");
        DosFile file;
        ASSERT_TRUE(platform::dos_open(file, p.c_str(), {FileAccess::Read, FileMode::Text}));
        std::vector<char> line(ahead + 16);
        size_t lines = 0;
        // Stops at the first line of another length, which is by then already in the buffer and is
        // compared below.
        while (platform::dos_read_line(file, line.data(), line.size()) == 4u) {
            EXPECT_STREQ(line.data(), "abc\n");
            ++lines;
        }
        EXPECT_EQ(lines, bytes.size() / 5);
        EXPECT_EQ(std::string(line.data()), straddling + "\n");
        EXPECT_EQ(platform::dos_read_line(file, line.data(), line.size()), 2u);
        EXPECT_STREQ(line.data(), "z\n");
        platform::dos_close(file);
    }
}

// Whole lines are taken from the read-ahead at once; every short text of line feeds, carriage
// returns, Ctrl-Z and letters must read from a file exactly as byte by byte from memory, at
// every room.
TEST_F(DosFiles, WholeLineReadsAgreeWithByteByByteReads) {
    const char alphabet[] = {'a', '\r', '\n', '\x1a'};
    const std::string p = path("agree.txt");
    std::string bytes;
    // Lengths 1 to 4 over four characters give 4 + 16 + 64 + 256 = 340 texts.
    for (size_t length = 1; length <= 4; ++length) {
        size_t combinations = 1;
        for (size_t i = 0; i < length; ++i) combinations *= 4;
        for (size_t n = 0; n < combinations; ++n) {
            bytes.clear();
            // The digits of n in base 4 choose the characters, lowest digit first. For length 2, n
            // = 6 gives digits 2 and 1, which is a line feed and then a CR.
            for (size_t i = 0, v = n; i < length; ++i, v /= 4) bytes += alphabet[v % 4];
            put_bytes(p, bytes);
            DosFile from_file;
            ASSERT_TRUE(platform::dos_open(from_file, p.c_str(), {FileAccess::Read, FileMode::Text}));
            // Room 1 holds nothing but the terminating zero, while room 6 is more than the longest
            // text of 4 bytes needs. Both buffers have 8 bytes, so no room overruns them.
            for (size_t room = 1; room <= 6; ++room) {
                // The file stays open across the rooms, so the seek must also undo the end reached
                // in the round before; the comparison of at_end shows it if not.
                ASSERT_TRUE(platform::dos_seek(from_file, 0));
                DosFile from_memory;
                platform::dos_open_memory(from_memory, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size(), FileMode::Text);
                // At room 2 a read takes at least one byte, so 4 bytes are used up within four
                // reads; the others check that both readers stay at the end alike.
                for (int read = 0; read < 8; ++read) {
                    char a[8] = {};
                    char b[8] = {};
                    const size_t got_a = platform::dos_read_line(from_file, a, room);
                    const size_t got_b = platform::dos_read_line(from_memory, b, room);
                    ASSERT_EQ(got_a, got_b) << testing::PrintToString(bytes) << " room " << room;
                    ASSERT_EQ(std::string(a, got_a), std::string(b, got_b))
                        << testing::PrintToString(bytes) << " room " << room;
                    ASSERT_EQ(from_file.at_end, from_memory.at_end) << testing::PrintToString(bytes);
                }
            }
            platform::dos_close(from_file);
        }
    }
}

// A reader of a file that others append to meanwhile reads it as long as it was at the open,
// through the read-ahead and the raw reads alike; a later open sees what was appended.
TEST_F(DosFiles, AReaderToTheLengthAtTheOpenStopsThere) {
    const std::string p = path("tollex.log");
    std::string before;
    for (int i = 0; i < 2000; ++i) before += "line " + std::to_string(i) + "\r\n";  // past one read-ahead
    put_bytes(p, before);
    OpenOptions reading{};
    reading.to_length_at_open = true;
    for (const bool raw : {false, true}) {
        DosFile file;
        ASSERT_TRUE(platform::dos_open(file, p.c_str(), reading));
        // Written after the open but before the first read, so only a length remembered from the
        // open can keep these bytes out.
        std::ofstream(p, std::ios::binary | std::ios::app) << "appended\r\nhalf a li";
        std::string seen;
        if (raw) {
            char block[4096];
            // Raw reads do no translation, so the result must equal the file's bytes, CRs
            // included.
            for (size_t n; (n = platform::dos_read_raw(file, block, sizeof block)) > 0;) seen.append(block, n);
            EXPECT_EQ(seen, before);
        } else {
            for (const std::string& line : lines_of(file, 256)) seen += line;
            EXPECT_EQ(seen.size(), before.size() - 2000);  // each CR LF read as one line feed
            EXPECT_EQ(seen.find("appended"), std::string::npos);
        }
        platform::dos_close(file);
        // Puts the file back to its first length; otherwise the second pass would open it with the
        // appended text already in it.
        put_bytes(p, before);
    }
    DosFile later;
    // Without to_length_at_open the reader goes on to bytes appended after its own open.
    ASSERT_TRUE(platform::dos_open(later, p.c_str(), {}));
    std::ofstream(p, std::ios::binary | std::ios::app) << "appended\r\n";
    EXPECT_EQ(lines_of(later, 256).back(), "appended\n");
    platform::dos_close(later);
}

TEST_F(DosFiles, BinaryModePassesBytesUnchanged) {
    const std::string p = path("tollex.tot");
    // The length is given because the fifth byte is zero, where a string built from the literal
    // alone would end.
    const std::string record("\x01\r\n\x1a\x00\x05\r\x0a\x09\x08\x07\x06\x05\x04", 14);
    DosFile file;
    // The file does not exist yet, and the last option lets the open create it. The open of
    // "missing" at the end leaves that option out and must fail.
    ASSERT_TRUE(platform::dos_open(file, p.c_str(), {FileAccess::ReadWrite, FileMode::Binary, FileShare::DenyNone, true}));
    ASSERT_TRUE(platform::dos_write(file, record.data(), record.size()));
    ASSERT_TRUE(platform::dos_seek(file, 0));
    char back[20] = {};
    // Asks for 20 bytes and gets the 14 there are: a short count at the end of the file is not a
    // failure.
    EXPECT_EQ(platform::dos_read(file, back, sizeof back), 14u);
    EXPECT_EQ(std::string(back, 14), record);
    platform::dos_close(file);
    EXPECT_EQ(bytes_of(p), record);
    EXPECT_FALSE(platform::dos_open(file, path("missing").c_str(), {FileAccess::ReadWrite, FileMode::Binary}));
}

// A device or a FIFO may never end or never bring a line end, and a FIFO without a writer would
// hold the open itself: none of them opens, for any access, and none makes the open wait.
TEST_F(DosFiles, OnlyPlainFilesOpen) {
    const std::string fifo = path("tollex.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One FIFO, one character device and one directory, each tried with three kinds of access.
    for (const std::string& p : {fifo, std::string("/dev/zero"), dir}) {
        for (const OpenOptions& options :
             {OpenOptions{FileAccess::Read, FileMode::Text}, OpenOptions{FileAccess::ReadWrite, FileMode::Binary},
              OpenOptions{FileAccess::Append, FileMode::Text}}) {
            DosFile file;
            EXPECT_FALSE(platform::dos_open(file, p.c_str(), options)) << p;
            // A refused open must leave no descriptor behind, which is why the loop has no close.
            EXPECT_EQ(file.fd, -1);
        }
    }
    const std::string plain = path("plain.cfg");
    put_bytes(plain, std::string(600, 'a') + "\r\nend");
    DosFile file;
    ASSERT_TRUE(platform::dos_open(file, plain.c_str(), {FileAccess::Read, FileMode::Text}));
    char all[700] = {};
    // On disk the file has 600 + 2 + 3 = 605 bytes; the CR LF reads as one byte, which leaves 604.
    // The last line needs no line end.
    EXPECT_EQ(platform::dos_read(file, all, sizeof all), 604u);
    platform::dos_close(file);
}

// Adds one existing file that the held opens and the probes share.
class Sharing : public DosFiles {
protected:
    void SetUp() override {
        DosFiles::SetUp();
        file_path = path("shared.dat");
        put_bytes(file_path, "data\r\n");
    }
    // Tells whether an open would succeed now. The probe is closed at once, so its own denial
    // cannot disturb the next probe; the close also runs after a refused open. By default the
    // probe denies nothing, so only its access can conflict.
    bool can_open(FileAccess access, FileShare share = FileShare::DenyNone) {
        DosFile probe;
        const bool ok = platform::dos_open(probe, file_path.c_str(), {access, FileMode::Text, share});
        platform::dos_close(probe);
        return ok;
    }
    std::string file_path;
};

TEST_F(Sharing, DenialsBlockConflictingOpensUntilClosed) {
    struct Case {
        const char* name;
        FileAccess held_access;
        FileShare held_share;
        bool reader, writer, appender, deny_write_reader;
    };
    // The four flags are the expected outcomes of the probes below, in the same order. A denial
    // also works against opens that came before it: with a writer or appender held, a reader that
    // denies writes is refused although the holder denies nothing.
    const Case kCases[] = {
        {"reader denying writes", FileAccess::Read, FileShare::DenyWrite, true, false, false, true},
        {"reader denying all", FileAccess::Read, FileShare::DenyReadWrite, false, false, false, false},
        {"writer denying nothing", FileAccess::ReadWrite, FileShare::DenyNone, true, true, true, false},
        {"appender denying nothing", FileAccess::Append, FileShare::DenyNone, true, true, true, false},
        {"reader denying nothing", FileAccess::Read, FileShare::DenyNone, true, true, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DosFile held;
        ASSERT_TRUE(platform::dos_open(held, file_path.c_str(), {c.held_access, FileMode::Text, c.held_share}));
        EXPECT_EQ(can_open(FileAccess::Read), c.reader);
        EXPECT_EQ(can_open(FileAccess::ReadWrite), c.writer);
        EXPECT_EQ(can_open(FileAccess::Append), c.appender);
        EXPECT_EQ(can_open(FileAccess::Read, FileShare::DenyWrite), c.deny_write_reader);
        platform::dos_close(held);
        // The strictest open, writing and denying everything, would conflict with anything still
        // held, so its success shows that the close released the file.
        EXPECT_TRUE(can_open(FileAccess::ReadWrite, FileShare::DenyReadWrite));
    }
}

// The child opens the file itself, as another node's door would.
TEST_F(Sharing, DenialsHoldAcrossProcesses) {
    DosFile held;
    ASSERT_TRUE(platform::dos_open(held, file_path.c_str(), {FileAccess::Read, FileMode::Text, FileShare::DenyWrite}));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bit 1 stands for the reader and bit 2 for the appender, so one exit status carries both
        // results; 3 would mean that both got in.
        const int status = (can_open(FileAccess::Read) ? 1 : 0) | (can_open(FileAccess::Append) ? 2 : 0);
        // Leaves without returning into the test framework or running destructors, which belong to
        // the parent.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the reader gets in, the appender does not";

    // The first child has been waited for, so its inherited copy of the descriptor is gone and
    // this close is the last one.
    platform::dos_close(held);
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    // Here 0 means that the open succeeded, unlike the bits of the first child.
    if (second == 0) _exit(can_open(FileAccess::Append) ? 0 : 1);
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closing released the denial";
}

}  // namespace
}  // namespace host_test
