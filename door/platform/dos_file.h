// DOS files: real files in the current directory, with DOS's text mode and sharing modes, opened
// by their DOS names (door/platform/dos_names.h: case ignored, `\` as separator, drive letters).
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

// Why the last dos_open failed: a file that is not there at all differs from one that is there
// but cannot be had (held by another open's sharing mode, a directory, no permission).
enum class OpenFailure : uint8_t { None, Missing, Refused };

struct DosFile {
    int fd = -1;
    FileMode mode = FileMode::Text;
    bool at_end = false;  // a Ctrl-Z or the end of the file was met
    bool ctrl_z_ends_line = false;  // OpenOptions::ctrl_z_ends_line
    bool at_line_start = true;      // with ctrl_z_ends_line: nothing of the line is read yet
    bool close_fails = false;       // the machine reports a failed close for this file
    bool read_failed = false;  // a read reported an error: what was read may be short
    // Bytes the descriptor may still give: the length at the open (OpenOptions::to_length_at_open)
    // for a reader from the start that never seeks; otherwise no bound.
    size_t unread = SIZE_MAX;
    OpenFailure open_failure = OpenFailure::None;
    // The read-ahead: bytes ahead[position] up to ahead[buffered] are read and not yet taken.
    // A file's read-ahead is `buffer`, refilled from the descriptor; a reader over bytes in
    // memory (dos_open_memory) has them all as its read-ahead from the start and no descriptor,
    // so that one reader serves both, and the loaders that read files can be fed bytes directly.
    const uint8_t* ahead = nullptr;
    // A file's read-ahead (and the text writer's translation). A search reads a log of a million
    // lines from the top, and every refill is a system call: 32 KB keeps them to a few thousand
    // for such a log.
    uint8_t buffer[32768] = {};
    size_t buffered = 0;
    size_t position = 0;
};

struct OpenOptions {
    FileAccess access = FileAccess::Read;
    FileMode mode = FileMode::Text;
    FileShare share = FileShare::DenyNone;
    bool create = false;  // ReadWrite only: create a missing file
    // Text mode: a Ctrl-Z does not end the file, for a file that a writer may have gone on past
    // a Ctrl-Z (a DOS tool, an older append), so that what stands after it is read too. One that
    // ends a line of text ends the line; one at the start of a line is no character at all.
    bool ctrl_z_ends_line = false;
    // Reads stop at the length the file had when it was opened, for a reader of a file that
    // others append to meanwhile: what lies past it may be a line still being written.
    bool to_length_at_open = false;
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

// The read-ahead's bytes as stored (no text rule applied), refilled first once all of it is
// taken: for a reader that tests whole lines in place and reads every other line with
// dos_read_line. Returns how many bytes `bytes` points at; 0 at the end of the file.
size_t dos_look_ahead(DosFile& file, const uint8_t*& bytes);

// Takes `count` bytes of what dos_look_ahead showed; they must end with a line's '\n'.
void dos_take_ahead(DosFile& file, size_t count);

// Drops the rest of the current line, up to and including its '\n'.
void dos_skip_line(DosFile& file);

// Binary mode: reads up to `length` bytes; returns how many were read.
size_t dos_read(DosFile& file, void* dest, size_t length);

// Writes `length` bytes (text mode: each '\n' as CR LF). Returns false when not all went out.
bool dos_write(DosFile& file, const void* data, size_t length);

// The bytes as stored, whatever the mode (CR LF and Ctrl-Z untouched), read-ahead first: for
// readers that bring in large blocks and apply the text rules themselves. Returns how many
// were read; 0 at the end of the file or on a read error (read_failed is then set).
size_t dos_read_raw(DosFile& file, void* dest, size_t length);

// Appends `length` bytes by the file's mode as dos_write does, all or nothing: when not all of
// them go out, the file is cut back to its length before, so that no part of a line is left
// for the next append to run on from. Returns false then.
bool dos_append_whole(DosFile& file, const void* data, size_t length);

// Before an append to a text file that others may have written by hand or with DOS tools: takes
// any Ctrl-Z off its end and supplies a missing line end (LF after a CR, CR LF after anything
// else), so that what is appended next is a line of its own that every reader sees. False when
// the end cannot be read or mended; a file that cannot be read (opened write-only) is left as it
// is.
bool dos_end_lines(DosFile& file);

// The file's length in bytes, as stored; false when it cannot be had.
bool dos_size(const DosFile& file, size_t& size);

// Cuts the file (open for writing) to `size` bytes.
bool dos_cut(DosFile& file, size_t size);

// Binary mode: writes `length` bytes (at most the size of the read-ahead buffer) at the current
// offset, all or nothing: the bytes there are kept first, and when not all of the new ones go out
// (a full disk, a file size limit), those bytes are written back and the file is cut to its length
// before, so that no record is left half old and half new. Returns false then, and when the bytes
// there cannot be kept (nothing is written).
bool dos_overwrite_whole(DosFile& file, const void* data, size_t length);

// True when the open file holds no bytes at all.
bool dos_empty(const DosFile& file);

// Removes the file of DOS name `name`; false when it cannot be mapped or removed.
bool dos_remove(const char* name);

// Binary mode: moves to `offset` from the start.
bool dos_seek(DosFile& file, size_t offset);

// Closes; safe to call on a closed file. False when the system reported an error on closing
// (what was written may not have reached the file).
bool dos_close(DosFile& file);

}  // namespace platform
