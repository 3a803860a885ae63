// DOS files: real files in the current directory, with DOS's text mode and sharing modes, opened
// by their DOS names (platform/dos_names.h: case ignored, `\` as separator, drive letters).
//
// Text mode: a '\n' written goes out as CR LF; on reading, a CR LF pair reads as one '\n' and a
// Ctrl-Z ends the file. Binary mode passes bytes unchanged.
// Sharing modes are kept as advisory locks that every DOS file of every process honours, so an
// open that conflicts with another open fails, as on DOS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class FileAccess : uint8_t {
    Read,       // the file must exist
    ReadWrite,  // the file must exist unless `create` is set; not truncated
    Append,     // created when missing; every write goes to the end
};

enum class FileMode : uint8_t { Text, Binary };

enum class FileShare : uint8_t {
    DenyNone,
    DenyWrite,      // others may not open the file for writing meanwhile
    DenyReadWrite,  // others may not open the file at all meanwhile
};

struct DosFile {
    int fd = -1;
    // A reader over bytes in memory instead of a file (dos_open_memory): the same text-mode
    // rules, so the loaders that read files can be fed bytes directly.
    const uint8_t* memory = nullptr;
    size_t memory_size = 0;
    size_t memory_position = 0;
    FileMode mode = FileMode::Text;
    bool at_end = false;  // a Ctrl-Z or the end of the file was met
    // Read-ahead of the text-mode reader (and the text writer's translation). A search reads a
    // log of a million lines from the top, and every refill is a system call: 32 KB keeps them
    // to a few thousand for such a log.
    uint8_t buffer[32768] = {};
    size_t buffered = 0;
    size_t position = 0;
};

struct OpenOptions {
    FileAccess access = FileAccess::Read;
    FileMode mode = FileMode::Text;
    FileShare share = FileShare::DenyNone;
    bool create = false;  // ReadWrite only: create a missing file
};

// Opens the file of DOS name `name`; false (and `file` closed) when it does not exist, cannot be
// opened, its name cannot be mapped onto a drive, or another open's sharing mode forbids this one.
bool dos_open(DosFile& file, const char* name, OpenOptions options);

// Opens `size` bytes at `bytes` for reading with the given mode; the bytes must outlive the file.
void dos_open_memory(DosFile& file, const uint8_t* bytes, size_t size, FileMode mode);

// Text mode: reads at most room - 1 characters into dest, stopping after a '\n' (which is
// stored), and zero-terminates: the standard fgets rule. Returns the number of characters
// stored; 0 at the end of the file.
size_t dos_read_line(DosFile& file, char* dest, size_t room);

// Drops the rest of the current line, up to and including its '\n'.
void dos_skip_line(DosFile& file);

// Binary mode: reads up to `length` bytes; returns how many were read.
size_t dos_read(DosFile& file, void* dest, size_t length);

// Writes `length` bytes (text mode: each '\n' as CR LF). Returns false when not all went out.
bool dos_write(DosFile& file, const void* data, size_t length);

// Binary mode: moves to `offset` from the start.
bool dos_seek(DosFile& file, size_t offset);

// Closes; safe to call on a closed file.
void dos_close(DosFile& file);

}  // namespace platform
