// DOS files over POSIX files: text mode and binary mode, read through one read-ahead, which a
// reader over bytes in memory has filled from the start. The sharing modes are
// door/platform/sharing_locks.h's.
#include "door/platform/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "door/platform/dos_names.h"
#include "door/platform/sharing_locks.h"
#include "wire/link_protocol.h"

namespace platform {

namespace {

constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr int kEnd = -1;

SharingClaim sharing_of(const OpenOptions& options) {
    SharingClaim s;
    s.reads = options.access != FileAccess::Append;
    s.writes = options.access != FileAccess::Read;
    s.denies_write = options.share != FileShare::DenyNone;
    s.denies_read = options.share == FileShare::DenyReadWrite;
    return s;
}

// ---- Raw bytes -------------------------------------------------------------------------------

bool write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t read_some(DosFile& file, uint8_t* dest, size_t length) {
    if (length > file.unread) length = file.unread;
    if (length == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, dest, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) file.read_failed = true;
        if (n > 0 && file.unread != SIZE_MAX) file.unread -= static_cast<size_t>(n);
        return n;
    }
}

// Refills the taken read-ahead from the descriptor. Bytes in memory have no descriptor: all of
// them were the read-ahead from the start.
bool refill(DosFile& file) {
    if (file.fd < 0) return false;
    file.position = 0;
    file.buffered = 0;
    const ssize_t n = read_some(file, file.buffer, sizeof file.buffer);
    if (n <= 0) return false;
    file.buffered = static_cast<size_t>(n);
    return true;
}

// Next raw byte without taking it, or kEnd.
int peek_raw(DosFile& file) {
    if (file.position == file.buffered && !refill(file)) return kEnd;
    return file.ahead[file.position];
}

void take_raw(DosFile& file) { ++file.position; }

// Takes up to `length` bytes of the read-ahead as they stand; returns how many.
size_t take_ahead(DosFile& file, uint8_t* out, size_t length) {
    const size_t ahead = file.buffered - file.position;
    const size_t n = length < ahead ? length : ahead;
    if (n > 0) std::memcpy(out, file.ahead + file.position, n);
    file.position += n;
    return n;
}

// Next character by the file's mode: in text mode CR LF reads as '\n', a lone CR stays a CR and
// a Ctrl-Z ends the file.
int next_char(DosFile& file) {
    if (file.at_end) return kEnd;
    int c = peek_raw(file);
    while (file.mode == FileMode::Text && c == kCtrlZ && file.ctrl_z_ends_line) {
        take_raw(file);
        if (!file.at_line_start) {
            file.at_line_start = true;
            return kLf;
        }
        c = peek_raw(file);
    }
    if (c == kEnd || (file.mode == FileMode::Text && c == kCtrlZ)) {
        file.at_end = true;
        return kEnd;
    }
    take_raw(file);
    int taken = c;
    if (file.mode == FileMode::Text && c == kCr && peek_raw(file) == kLf) {
        take_raw(file);
        taken = kLf;
    }
    file.at_line_start = taken == kLf;
    return taken;
}

// Before writing or seeking, the descriptor's offset is moved back over read-ahead that nobody
// has taken yet, and the read-ahead is dropped.
void drop_read_ahead(DosFile& file) {
    if (file.fd >= 0 && file.position < file.buffered) {
        lseek(file.fd, -static_cast<off_t>(file.buffered - file.position), SEEK_CUR);
    }
    file.position = 0;
    file.buffered = 0;
}

bool clear_non_blocking(int fd) {
    const int status = fcntl(fd, F_GETFL);
    return status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

int open_flags(const OpenOptions& options) {
    switch (options.access) {
        case FileAccess::Read: return O_RDONLY;
        case FileAccess::ReadWrite: return O_RDWR | (options.create ? O_CREAT : 0);
        case FileAccess::Append: return O_RDWR | O_APPEND | O_CREAT;
    }
    return O_RDONLY;
}

// The Linux path of the name being opened: as long a path as Linux opens.
char mapped_path[PATH_MAX];

bool fold_equal_names(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Whether the machine reports a failed close for the DOS name: its last part (after ':', '\\'
// or '/') against the one name the environment gives.
bool close_fails_for(const char* name) {
    const char* failing = std::getenv(wire::kFailCloseVariable);
    if (failing == nullptr || *failing == '\0') return false;
    const char* last = name;
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == ':' || *at == '\\' || *at == '/') last = at + 1;
    }
    return fold_equal_names(last, failing);
}

}  // namespace

bool dos_open(DosFile& file, const char* name, OpenOptions options) {
    dos_close(file);
    file.open_failure = OpenFailure::Refused;
    if (!map_dos_name(drive_table_from_environment(), name, mapped_path, sizeof mapped_path)) return false;
    const char* path = mapped_path;
    // Non-blocking only for the open itself: a FIFO without a writer would hold it for ever.
    const int flags = open_flags(options) | O_CLOEXEC | O_NONBLOCK;
    // 0666 before the umask, as a DOS program's new file is for everyone who may write here.
    int fd = ::open(path, flags, 0666);
    bool announce = true;
    if (fd < 0 && errno == EACCES && options.access == FileAccess::Append) {
        // A file we may append to but not read: it still opens, though it cannot hold markers.
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        announce = false;
    }
    if (fd < 0) {
        if (errno == ENOENT) file.open_failure = OpenFailure::Missing;
        return false;
    }
    // Only a plain file is a data file. A directory cannot be read as one, and a device or a
    // FIFO may never end (or never bring a line end), which would keep a reader at it for ever.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !clear_non_blocking(fd) ||
        !admit_open(fd, sharing_of(options), announce)) {
        ::close(fd);
        return false;
    }
    file.fd = fd;
    file.ahead = file.buffer;
    file.mode = options.mode;
    file.ctrl_z_ends_line = options.ctrl_z_ends_line;
    file.close_fails = close_fails_for(name);
    file.unread = options.to_length_at_open ? static_cast<size_t>(st.st_size) : SIZE_MAX;
    file.open_failure = OpenFailure::None;
    return true;
}

void dos_open_memory(DosFile& file, const uint8_t* bytes, size_t size, FileMode mode) {
    dos_close(file);
    file.ahead = bytes;
    file.buffered = bytes == nullptr ? 0 : size;
    file.mode = mode;
}

namespace {

// A whole line that lies in the read-ahead, taken at once: the same result as next_char byte by
// byte, for the common case of a line with its line end and no Ctrl-Z. Returns 0, having taken
// nothing, when the line is not like that (or does not fit `room`), so that the byte-by-byte
// reader goes on.
size_t take_whole_line(DosFile& file, char* dest, size_t room) {
    if (file.mode != FileMode::Text || file.at_end) return 0;
    const size_t ahead = file.buffered - file.position;
    if (ahead == 0) return 0;
    const uint8_t* from = file.ahead + file.position;
    // room - 1 characters fit, and a CR LF pair reads as one: room raw bytes at most.
    const size_t window = ahead < room ? ahead : room;
    const void* lf = std::memchr(from, kLf, window);
    if (lf == nullptr) return 0;
    const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(lf) - from);
    if (std::memchr(from, kCtrlZ, k) != nullptr) return 0;
    const size_t kept = k > 0 && from[k - 1] == kCr ? k - 1 : k;
    if (kept + 1 > room - 1) return 0;
    std::memcpy(dest, from, kept);
    dest[kept] = static_cast<char>(kLf);
    dest[kept + 1] = '\0';
    file.position += k + 1;
    file.at_line_start = true;
    return kept + 1;
}

}  // namespace

size_t dos_read_line(DosFile& file, char* dest, size_t room) {
    if (room == 0) return 0;
    const size_t whole = take_whole_line(file, dest, room);
    if (whole > 0) return whole;
    size_t n = 0;
    while (n + 1 < room) {
        const int c = next_char(file);
        if (c == kEnd) break;
        dest[n++] = static_cast<char>(c);
        if (c == kLf) break;
    }
    dest[n] = '\0';
    return n;
}

size_t dos_look_ahead(DosFile& file, const uint8_t*& bytes) {
    bytes = nullptr;
    if (file.at_end) return 0;
    if (peek_raw(file) == kEnd) return 0;
    bytes = file.ahead + file.position;
    return file.buffered - file.position;
}

void dos_take_ahead(DosFile& file, size_t count) {
    file.position += count;
    file.at_line_start = true;
}

void dos_skip_line(DosFile& file) {
    for (;;) {
        const int c = next_char(file);
        if (c == kEnd || c == kLf) return;
    }
}

size_t dos_read(DosFile& file, void* dest, size_t length) {
    auto* out = static_cast<uint8_t*>(dest);
    if (file.mode == FileMode::Text) {
        size_t n = 0;
        while (n < length) {
            const int c = next_char(file);
            if (c == kEnd) break;
            out[n++] = static_cast<uint8_t>(c);
        }
        return n;
    }
    size_t n = take_ahead(file, out, length);
    while (n < length && file.fd >= 0) {
        const ssize_t got = read_some(file, out + n, length - n);
        if (got <= 0) break;
        n += static_cast<size_t>(got);
    }
    return n;
}

// Text mode translates into the read-ahead buffer and writes it whole, so that a line appended
// by one node is not split by another node's write in the middle.
bool dos_write(DosFile& file, const void* data, size_t length) {
    if (file.fd < 0) return false;
    drop_read_ahead(file);
    const auto* in = static_cast<const uint8_t*>(data);
    if (file.mode == FileMode::Binary) return write_all(file.fd, in, length);
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (used + 2 > sizeof file.buffer) {
            if (!write_all(file.fd, file.buffer, used)) return false;
            used = 0;
        }
        if (in[i] == kLf) file.buffer[used++] = kCr;
        file.buffer[used++] = in[i];
    }
    const bool ok = write_all(file.fd, file.buffer, used);
    file.buffered = 0;
    file.position = 0;
    return ok;
}

size_t dos_read_raw(DosFile& file, void* dest, size_t length) {
    auto* out = static_cast<uint8_t*>(dest);
    const size_t n = take_ahead(file, out, length);
    if (n > 0 || file.fd < 0) return n;
    const ssize_t got = read_some(file, out, length);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

bool dos_append_whole(DosFile& file, const void* data, size_t length) {
    if (file.fd < 0) return false;
    struct stat before {};
    if (fstat(file.fd, &before) != 0) return false;
    if (dos_write(file, data, length)) return true;
    // Should the cut fail too, the part stays; the caller reports the failure either way.
    const bool cut = ftruncate(file.fd, before.st_size) == 0;
    static_cast<void>(cut);
    return false;
}

bool dos_end_lines(DosFile& file) {
    if (file.fd < 0) return false;
    drop_read_ahead(file);
    struct stat now {};
    if (fstat(file.fd, &now) != 0) return false;
    off_t size = now.st_size;
    // A tail long enough for a whole run of Ctrl-Z that a tool pads a file with; a longer run
    // is taken off a tail at a time.
    uint8_t tail[128];
    for (;;) {
        if (size == 0) return true;
        const size_t want = size < static_cast<off_t>(sizeof tail) ? static_cast<size_t>(size) : sizeof tail;
        const off_t from = size - static_cast<off_t>(want);
        ssize_t got;
        do {
            got = ::pread(file.fd, tail, want, from);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && errno == EBADF) return true;  // write-only: nothing to mend by
        if (got != static_cast<ssize_t>(want)) return false;
        size_t kept = want;
        while (kept > 0 && tail[kept - 1] == kCtrlZ) --kept;
        if (kept < want) {
            size = from + static_cast<off_t>(kept);
            if (ftruncate(file.fd, size) != 0) return false;
            if (kept == 0) continue;
        }
        if (tail[kept - 1] == kLf) return true;
        if (tail[kept - 1] == kCr) return write_all(file.fd, &kLf, 1);
        static constexpr uint8_t kLineEnd[] = {kCr, kLf};
        return write_all(file.fd, kLineEnd, sizeof kLineEnd);
    }
}

bool dos_size(const DosFile& file, size_t& size) {
    struct stat now {};
    if (file.fd < 0 || fstat(file.fd, &now) != 0) return false;
    size = static_cast<size_t>(now.st_size);
    return true;
}

bool dos_cut(DosFile& file, size_t size) {
    if (file.fd < 0) return false;
    drop_read_ahead(file);
    return ftruncate(file.fd, static_cast<off_t>(size)) == 0;
}

bool dos_overwrite_whole(DosFile& file, const void* data, size_t length) {
    if (file.fd < 0 || file.mode != FileMode::Binary || length > sizeof file.buffer) return false;
    drop_read_ahead(file);
    struct stat before {};
    const off_t offset = lseek(file.fd, 0, SEEK_CUR);
    if (offset < 0 || fstat(file.fd, &before) != 0) return false;
    // The bytes there now, into the read-ahead buffer (free once dropped): those past the end
    // are not there to keep, and the cut takes away whatever was written over them.
    size_t kept = 0;
    while (kept < length) {
        const ssize_t n = ::pread(file.fd, file.buffer + kept, length - kept, offset + static_cast<off_t>(kept));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        kept += static_cast<size_t>(n);
    }
    if (write_all(file.fd, static_cast<const uint8_t*>(data), length)) return true;
    // Writing the old bytes over the same places needs no more room than the new ones took, and
    // stops where they stopped. Should the mend fail too, the caller reports the failure anyway.
    size_t back = 0;
    while (back < kept) {
        const ssize_t n = ::pwrite(file.fd, file.buffer + back, kept - back, offset + static_cast<off_t>(back));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        back += static_cast<size_t>(n);
    }
    const bool cut = ftruncate(file.fd, before.st_size) == 0;
    static_cast<void>(cut);
    lseek(file.fd, offset, SEEK_SET);
    return false;
}

bool dos_empty(const DosFile& file) {
    struct stat now {};
    return file.fd >= 0 && fstat(file.fd, &now) == 0 && now.st_size == 0;
}

bool dos_remove(const char* name) {
    if (!map_dos_name(drive_table_from_environment(), name, mapped_path, sizeof mapped_path)) return false;
    return ::unlink(mapped_path) == 0;
}

bool dos_seek(DosFile& file, size_t offset) {
    file.at_end = false;
    file.at_line_start = true;
    if (file.fd < 0) {  // bytes in memory: all of them are the read-ahead
        if (file.ahead == nullptr || offset > file.buffered) return false;
        file.position = offset;
        return true;
    }
    file.position = 0;
    file.buffered = 0;
    return lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool dos_close(DosFile& file) {
    bool ok = true;
    if (file.fd >= 0) ok = (::close(file.fd) == 0 || errno == EINTR) && !file.close_fails;
    file.fd = -1;
    file.ctrl_z_ends_line = false;
    file.at_line_start = true;
    file.close_fails = false;
    file.ahead = nullptr;
    file.mode = FileMode::Text;
    file.at_end = false;
    file.buffered = 0;
    file.position = 0;
    file.read_failed = false;
    file.unread = SIZE_MAX;
    return ok;
}

}  // namespace platform
