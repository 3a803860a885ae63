// The block reader keeps the text rules exact over raw bytes:
//  - the file ends at its first Ctrl-Z (each block is cut there as it comes in);
//  - a CR LF pair is one character, a line feed; any other CR is a character of its own;
//  - a piece ends after a line feed, or after `piece` characters.
// Within a line, raw bytes and characters are one to one up to the CR of its closing CR LF, so a
// piece's start and a comparison of the code with raw bytes are the same as over the characters,
// as long as the code holds no CR, line feed or Ctrl-Z (such codes are read by lines).
//
// Most lines are short. Where they are, 32 bytes at a time are looked at together: the places
// after a line feed are where lines (and pieces) begin, and only those whose first two bytes are
// the code's are compared in full. A line that starts within 32 bytes that are followed by a
// line feed within the next 32 is shorter than 64 characters, and so a single piece; wherever
// that cannot be shown, the reader walks piece by piece.
#include "app/code_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/text_rules.h"
#include "platform/door_state.h"

namespace app {

namespace {

constexpr uint8_t kLf = '\n';
constexpr uint8_t kCr = '\r';
constexpr uint8_t kCtrlZ = 26;

// Bytes brought in by one read: large enough that the system call costs little beside the
// search, small enough to stay in the processor's second-level cache.
constexpr size_t kBlock = 128 * 1024;
// Bytes that must lie ahead of a position before it is looked at: a whole piece of the longest
// kind (253 characters, its CR LF split over two bytes) or two 32-byte groups, with room to spare.
constexpr size_t kAhead = 512;
// The byte before a position tells whether a line begins there; at the start of the file a line
// feed stands in for it.
constexpr size_t kBehind = 1;
// The longest code the grouped search compares: its last byte must lie within the two groups.
constexpr size_t kGroupedCodeMax = 32;
// Pieces at least this long cannot end within two groups, which the grouped search relies on.
constexpr size_t kGroupedPieceMin = 64;

struct Window {
    uint8_t bytes[kBehind + kBlock + kAhead] = {};
    size_t pos = 0;  // the next byte to look at
    size_t end = 0;  // one past the last byte the file holds before a Ctrl-Z
    bool file_ended = false;
};

struct Code {
    // Each code byte as compared: letters by (byte & 0xDF) == upper case letter, all other
    // bytes exactly (mask FFh). A typed code is at most 40 characters.
    uint8_t mask[40] = {};
    uint8_t value[40] = {};
    size_t length = 0;
};

struct BlockSearch {
    Window window;
    Code code;
    // The count line, cut to a code list's piece: 78 characters and the zero.
    char count_text[kCodeListPiece + 1] = {};
};

BlockSearch search;
const platform::StateRecord search_record{search};

// The line-by-line reader's piece: at most 253 characters and the zero.
struct LineSearch {
    char piece[kUsedCodesPiece + 1] = {};
};

LineSearch line_search;
const platform::StateRecord line_search_record{line_search};

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void prepare_code(const char* text, size_t length) {
    Code& code = search.code;
    code.length = length;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        code.mask[i] = is_letter(c) ? 0xDF : 0xFF;
        code.value[i] = static_cast<uint8_t>(c & code.mask[i]);
    }
}

bool code_at(const uint8_t* at) {
    const Code& code = search.code;
    for (size_t i = 0; i < code.length; ++i) {
        if ((at[i] & code.mask[i]) != code.value[i]) return false;
    }
    return true;
}

// Makes at least `want` bytes lie ahead of the position unless the file ends first; the byte
// before the position is kept. Returns the bytes that lie ahead.
size_t fill(platform::DosFile& file, size_t want) {
    Window& w = search.window;
    if (w.end - w.pos >= want || w.file_ended) return w.end - w.pos;
    const size_t keep_from = w.pos - kBehind;
    std::memmove(w.bytes, w.bytes + keep_from, w.end - keep_from);
    w.end -= keep_from;
    w.pos = kBehind;
    while (w.end - w.pos < want && !w.file_ended) {
        const size_t got = platform::dos_read_raw(file, w.bytes + w.end, sizeof w.bytes - w.end);
        if (got == 0) {
            w.file_ended = true;
            break;
        }
        const void* ctrl_z = std::memchr(w.bytes + w.end, kCtrlZ, got);
        if (ctrl_z != nullptr) {
            w.end = static_cast<size_t>(static_cast<const uint8_t*>(ctrl_z) - w.bytes);
            w.file_ended = true;
            break;
        }
        w.end += got;
    }
    return w.end - w.pos;
}

// Moves past the piece that begins at the position; true when the next one begins a line.
// The bytes ahead must number piece + 2, or reach the end of the file.
bool skip_piece(size_t piece) {
    Window& w = search.window;
    const size_t ahead = w.end - w.pos;
    const uint8_t* at = w.bytes + w.pos;
    const size_t scan = ahead < piece + 1 ? ahead : piece + 1;
    const void* lf = std::memchr(at, kLf, scan);
    if (lf != nullptr) {
        const auto i = static_cast<size_t>(static_cast<const uint8_t*>(lf) - at);
        const size_t characters = i >= 1 && at[i - 1] == kCr ? i - 1 : i;
        if (characters < piece) {
            w.pos += i + 1;
            return true;
        }
    }
    w.pos += ahead < piece ? ahead : piece;
    return false;
}

enum class Grouped : uint8_t { Found, Past, Left };

#if defined(__SSE2__)

uint32_t mask_of(__m128i lo, __m128i hi) {
    return static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
           static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16;
}

uint32_t equal_at(const uint8_t* at, uint8_t value) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    return mask_of(_mm_cmpeq_epi8(lo, v), _mm_cmpeq_epi8(hi, v));
}

uint32_t code_byte_at(const uint8_t* at, size_t index) {
    const Code& code = search.code;
    const __m128i m = _mm_set1_epi8(static_cast<char>(code.mask[index]));
    const __m128i v = _mm_set1_epi8(static_cast<char>(code.value[index]));
    const __m128i lo = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), m);
    const __m128i hi = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), m);
    return mask_of(_mm_cmpeq_epi8(lo, v), _mm_cmpeq_epi8(hi, v));
}

// Runs over groups of 32 bytes from the position, which begins a line. `pieces` counts the
// pieces begun so far; pieces numbered from `first` to `last` are examined. Leaves the position
// at the start of a line when it hands back to the walk.
Grouped search_groups(platform::DosFile& file, int64_t& pieces, int64_t first, int64_t last) {
    Window& w = search.window;
    size_t q = w.pos;
    bool q_begins_line = true;  // else the 32 bytes at q hold a line feed
    for (;;) {
        if (w.end - q < 64) {
            w.pos = q;
            fill(file, kBlock);
            q = w.pos;
            if (w.end - q < 64) break;
        }
        const uint8_t* at = w.bytes + q;
        if (equal_at(at + 32, kLf) == 0) break;
        const uint32_t starts = equal_at(at - 1, kLf);
        uint32_t candidates = starts & code_byte_at(at, 0);
        if (search.code.length > 1) candidates &= code_byte_at(at + 1, 1);
        while (candidates != 0) {
            const int bit = __builtin_ctz(candidates);
            const uint32_t below = (1u << bit) - 1u;
            const int64_t number = pieces + 1 + __builtin_popcount(starts & below);
            if (number > last) return Grouped::Past;
            if (number >= first && code_at(at + bit)) return Grouped::Found;
            candidates &= candidates - 1;
        }
        pieces += __builtin_popcount(starts);
        if (pieces >= last) return Grouped::Past;
        q += 32;
        q_begins_line = false;
    }
    // Hand back at the first line start at or after q; the 32 bytes at q hold a line feed
    // unless q itself begins a line, so there is one within reach.
    if (!q_begins_line && w.bytes[q - 1] != kLf) {
        const void* lf = std::memchr(w.bytes + q, kLf, w.end - q);
        q = lf == nullptr ? w.end : static_cast<size_t>(static_cast<const uint8_t*>(lf) - w.bytes) + 1;
    }
    w.pos = q;
    return Grouped::Left;
}

#endif

bool fold_equal(const char* piece, const char* code, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (fold_upper(piece[i]) != fold_upper(code[i])) return false;
    }
    return true;
}

}  // namespace

bool find_code_by_lines(platform::DosFile& file, const char* code, size_t length, CodeLines lines) {
    char* piece = line_search.piece;
    size_t room = lines.piece + 1;
    if (room > sizeof line_search.piece) room = sizeof line_search.piece;
    int64_t examine = INT64_MAX;
    if (lines.count_line) {
        if (platform::dos_read_line(file, piece, room) == 0) return false;
        examine = read_decimal(piece);
    }
    for (int64_t n = 0; n < examine; ++n) {
        size_t got = platform::dos_read_line(file, piece, room);
        if (got == 0) return false;
        if (!lines.keeps_line_feed && piece[got - 1] == '\n') piece[--got] = '\0';
        if (got >= length && fold_equal(piece, code, length)) return true;
    }
    return false;
}

bool find_code_by_blocks(platform::DosFile& file, const char* code, size_t length, CodeLines lines) {
    Window& w = search.window;
    w.bytes[0] = kLf;
    w.pos = kBehind;
    w.end = kBehind;
    w.file_ended = false;
    const size_t piece = lines.piece;
    if (length == 0 || length > sizeof search.code.value || piece + 2 > kAhead) {
        return find_code_by_lines(file, code, length, lines);
    }
    prepare_code(code, length);

    int64_t pieces = 0;
    int64_t first = 1;
    int64_t last = INT64_MAX;
    bool line_start = true;
    if (lines.count_line) {
        const size_t ahead = fill(file, piece + 2);
        if (ahead == 0) return false;
        size_t n = ahead < piece ? ahead : piece;
        if (n > kCodeListPiece) n = kCodeListPiece;
        std::memcpy(search.count_text, w.bytes + w.pos, n);
        search.count_text[n] = '\0';
        pieces = 1;
        first = 2;
        last = 1 + static_cast<int64_t>(read_decimal(search.count_text));
        line_start = skip_piece(piece);
    }

    while (pieces < last) {
#if defined(__SSE2__)
        if (line_start && piece >= kGroupedPieceMin && length <= kGroupedCodeMax) {
            switch (search_groups(file, pieces, first, last)) {
                case Grouped::Found: return true;
                case Grouped::Past: return false;
                case Grouped::Left: break;
            }
            if (pieces >= last) break;
        }
#endif
        const size_t ahead = fill(file, piece + 2);
        if (ahead == 0) break;
        ++pieces;
        if (pieces >= first && ahead >= length && code_at(w.bytes + w.pos)) return true;
        line_start = skip_piece(piece);
    }
    return false;
}

bool file_holds_code(platform::DosFile& file, const char* code, size_t length, CodeLines lines) {
    for (size_t i = 0; i < length; ++i) {
        const char c = code[i];
        if (c == '\r' || c == '\n' || c == static_cast<char>(kCtrlZ)) {
            return find_code_by_lines(file, code, length, lines);
        }
    }
    return find_code_by_blocks(file, code, length, lines);
}

}  // namespace app
