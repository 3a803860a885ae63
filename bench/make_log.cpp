// Writes a redemption log of N lines in the door's own format, for the search benchmark:
//   make_log N FILE
// Dates run from 1993 to 2026; one line in a thousand is Rare Caller's, the rest spread over
// five other callers, so that a user search and a one-month range each find about a thousand.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_log N FILE\n");
        return 2;
    }
    const long lines = std::atol(argv[1]);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    const char* users[] = {"Jo Caller", "Ann Other", "Mark Whitfield", "Rosa Delmonte", "Sysop"};
    unsigned seed = 12345;
    for (long i = 0; i < lines; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The log runs forward in time: 34 years of 12 months over the file.
        const long month_index = i * (34 * 12) / lines;
        const int year = 93 + static_cast<int>(month_index / 12);
        const int month = 1 + static_cast<int>(month_index % 12);
        const int day = 1 + static_cast<int>((seed >> 8) % 28);
        const char* user = i % 1000 == 500 ? "Rare Caller" : users[(seed >> 16) % 5];
        std::fprintf(out, "%2.2d/%2.2d/%2.2d: %c%c%c-%2.2u-%3.3u: %s: %d lvl '%s'\r\n", month, day,
                     year, 'A' + static_cast<int>(seed % 26), 'A' + static_cast<int>((seed >> 5) % 26),
                     'A' + static_cast<int>((seed >> 10) % 26), (seed >> 12) % 100, (seed >> 3) % 1000,
                     user, 50, "30 days membership, level 50");
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
