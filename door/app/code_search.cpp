// The block reader keeps the text rules exact over raw bytes:
//  - the file ends at its first Ctrl-Z (each block is cut there as it comes in), unless the file
//    was opened to read past them, when each reads as a line end;
//  - a CR LF pair is one character, a line feed; any other CR is a character of its own;
//  - a piece ends after a line feed, or after `piece` characters.
// Within a line, raw bytes and characters are one to one up to the CR of its closing CR LF, so a
// piece's start and a comparison of the code with raw bytes are the same as over the characters,
// as long as the code holds no CR, line feed or Ctrl-Z (such codes are read by lines).
//
// Most lines are short. Where they are, 32 bytes at a time are looked at together: the places
// after a line feed are where lines begin, and only those where the code's first, middle and
// last bytes stand are compared in full; nothing else is done a byte at a time. A piece that
// does not begin a line follows 64 characters or more without a line feed, so while every group
// of 32 holds a line feed, the line starts are all the pieces' starts. A group without one is
// left to the reader's walk, piece by piece, from the last line start before it.
#include "door/app/code_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/app/text_rules.h"
#include "door/platform/door_state.h"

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
    // The count line, cut to its piece as the line reader cuts it: at most 253 characters (the
    // longest piece the line reader holds) and the zero. A count line of a piece longer than a
    // code list's can have more than 78 characters before its number ends.
    char count_text[kUsedCodesPiece + 1] = {};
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
        if (file.ctrl_z_ends_line) {
            // A line end where the line reader ends a line at a Ctrl-Z, and an empty line where
            // it skips one at a line start: no piece that could match begins anywhere else.
            uint8_t* from = w.bytes + w.end;
            for (void* z = std::memchr(from, kCtrlZ, got); z != nullptr;
                 z = std::memchr(from, kCtrlZ, got - static_cast<size_t>(from - (w.bytes + w.end)))) {
                *static_cast<uint8_t*>(z) = kLf;
                from = static_cast<uint8_t*>(z) + 1;
            }
            w.end += got;
            continue;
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

__m128i load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// One code byte as the grouped search tests it at all 32 places of a group at once.
struct ByteTest {
    size_t index;
    __m128i mask;
    __m128i value;
};

ByteTest byte_test(size_t index) {
    const Code& code = search.code;
    return {index, _mm_set1_epi8(static_cast<char>(code.mask[index])),
            _mm_set1_epi8(static_cast<char>(code.value[index]))};
}

uint32_t passes(const ByteTest& test, const uint8_t* at) {
    const uint8_t* from = at + test.index;
    const __m128i lo = _mm_and_si128(load(from), test.mask);
    const __m128i hi = _mm_and_si128(load(from + 16), test.mask);
    return mask_of(_mm_cmpeq_epi8(lo, test.value), _mm_cmpeq_epi8(hi, test.value));
}

// The processor's own bit count is not in the baseline instruction set; the compiler's stands in
// with a library call.
uint32_t bits_set(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

// Line starts counted a byte lane at a time, the counters added up only when a count is needed:
// each of the 16 lanes of a pair of counters gains at most one a group and holds 255.
struct StartCount {
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    int groups = 0;
};

constexpr int kCountGroupsMax = 255;

int64_t take_count(StartCount& count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sums = _mm_add_epi64(_mm_sad_epu8(count.lo, zero), _mm_sad_epu8(count.hi, zero));
    const auto total = static_cast<int64_t>(_mm_cvtsi128_si32(sums)) +
                       static_cast<int64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    count = StartCount{};
    return total;
}

// Runs over groups of 32 bytes from the position, which begins a line. `pieces` counts the
// pieces begun so far; pieces numbered from `first` to `last` are examined, and when every piece
// is (a used-codes file), none is counted. Leaves the position at the start of a line, and
// `pieces` at the pieces begun before it, when it hands back to the walk.
//
// A piece that does not begin after a line feed follows a piece of 64 characters or more
// without one, and so 64 bytes without one; these hold a whole group. As long as every group
// holds a line feed, the places after line feeds are all the pieces' starts. A group without
// one is left to the walk, from the last line start before it.
template <bool kCounting>
Grouped search_groups(platform::DosFile& file, int64_t& pieces, int64_t first, int64_t last) {
    Window& w = search.window;
    const size_t length = search.code.length;
    // The first, middle and last bytes of the code; only places that pass all three and begin
    // a piece are compared in full.
    const ByteTest test_first = byte_test(0);
    const ByteTest test_middle = byte_test(length / 2);
    const ByteTest test_last = byte_test(length - 1);
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
    StartCount count;
    size_t q = w.pos;
    size_t resume = q;            // the last line start met; where the walk takes over
    bool resume_counted = false;  // whether `pieces` (with `count`) includes it
    for (;;) {
        if (w.end - q < 64) {
            if (kCounting) {
                pieces += take_count(count);
                if (pieces >= last) return Grouped::Past;
            }
            // Only what lies from the last line start on is kept, and it is at most a group
            // behind.
            w.pos = resume;
            fill(file, kBlock);
            q -= resume - w.pos;
            resume = w.pos;
            if (w.end - q < 64) break;
        }
        const uint8_t* at = w.bytes + q;
        const __m128i lf_lo = _mm_cmpeq_epi8(load(at - 1), lf);
        const __m128i lf_hi = _mm_cmpeq_epi8(load(at + 15), lf);
        const uint32_t starts = mask_of(lf_lo, lf_hi);
        if (starts == 0) break;
        uint32_t candidates =
            starts & passes(test_first, at) & passes(test_middle, at) & passes(test_last, at);
        while (candidates != 0) {
            const int bit = __builtin_ctz(candidates);
            if (kCounting) {
                pieces += take_count(count);
                const int64_t number = pieces + 1 + bits_set(starts & ((1u << bit) - 1u));
                if (number > last) return Grouped::Past;
                if (number >= first && code_at(at + bit)) return Grouped::Found;
            } else if (code_at(at + bit)) {
                return Grouped::Found;
            }
            candidates &= candidates - 1;
        }
        if (kCounting) {
            count.lo = _mm_sub_epi8(count.lo, lf_lo);
            count.hi = _mm_sub_epi8(count.hi, lf_hi);
            if (++count.groups == kCountGroupsMax) {
                pieces += take_count(count);
                if (pieces >= last) return Grouped::Past;
            }
        }
        resume = q + 31 - static_cast<size_t>(__builtin_clz(starts));
        resume_counted = true;
        q += 32;
    }
    if (kCounting) {
        pieces += take_count(count);
        if (resume_counted) --pieces;
    }
    w.pos = resume;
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
        if (n > sizeof search.count_text - 1) n = sizeof search.count_text - 1;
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
            const bool counting = first > 1 || last < INT64_MAX;
            switch (counting ? search_groups<true>(file, pieces, first, last)
                             : search_groups<false>(file, pieces, first, last)) {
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
