/*
 * Tests the reader that turns a line-based text file into a ServiceConfig, along with the defaults
 * and the loader that opens the configured file. Most tests start from two_entry_file, change or
 * cut its lines, join them into bytes and hand them to read_bytes, which reads them from memory in
 * DOS text mode. The file has no field names, only line order, so many checks look at the field
 * after a changed line to show that nothing has shifted. The loader test alone uses a real file
 * and the global settings, which it puts back.
 */
#include "door/app/service_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door/app/config_reader.h"
#include "door/app/start_settings.h"
#include "door/platform/dos_file.h"
#include "scratch_dir.h"

namespace app {
namespace {

using Lines = std::vector<std::string>;

// The 17 lines of one call entry, in file order.
Lines entry_lines(const std::string& tag) {
    // The six numbers all differ, so a swapped or shifted field shows up. The short mask has 14
    // characters: it fills its room at mask length 14 and loses one character at 13.
    return {"Entry " + tag,
            "1", "2222", "0", "11", "12", "21", "111", "0001",  // eight flag masks
            "22222222222222",                                   // short mask
            "20", "30", "1000", "5", "7", "8",                  // level .. word_2
            "codes" + tag + ".dat"};
}

// Three head lines and two entries of 17 make 37 lines. The second entry therefore starts at index
// 20 and its path, the last line, is at index 36.
Lines two_entry_file() {
    Lines lines = {"Night Owl BBS", "Ann Sysop", "2"};
    for (const std::string& line : entry_lines("1")) lines.push_back(line);
    for (const std::string& line : entry_lines("2")) lines.push_back(line);
    return lines;
}

// Data line numbers (0-based) in two_entry_file.
constexpr size_t kSystem = 0, kManager = 1, kCount = 2, kEntry1 = 3, kShort1 = kEntry1 + 9,
                 kLevel1 = kEntry1 + 10, kPath1 = kEntry1 + 16, kEntry2 = kEntry1 + 17,
                 kPath2 = kEntry2 + 16;

// With last_end false the final line gets no line end, which gives a file that stops right after
// its last character.
std::string join(const Lines& lines, const std::string& end = "\n", bool last_end = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || last_end) text += end;
    }
    return text;
}

bool read_bytes(const std::string& bytes, ServiceConfig& out, int mask_length = 14) {
    platform::DosFile file;
    // Text mode is what turns CR LF into a line feed and makes Ctrl-Z end the file; the
    // DosTextFiles test depends on both.
    platform::dos_open_memory(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              platform::FileMode::Text);
    return read_config(file, out, mask_length);
}

void expect_entry(const CallEntry& e, const std::string& tag) {
    EXPECT_EQ(std::string(e.description), "Entry " + tag);
    // Masks shorter than their room keep the line feed, unlike the description and the path.
    // Looking at the first and the last of the eight catches a slip anywhere between them.
    EXPECT_STREQ(e.flag_masks[0], "1\n");
    EXPECT_STREQ(e.flag_masks[7], "0001\n");
    // Holds only for a read with mask length 14, so fixtures that use 13 must not call this
    // helper.
    EXPECT_STREQ(e.short_mask, "22222222222222");
    EXPECT_EQ(e.level, 20);
    EXPECT_EQ(e.days, 30);
    EXPECT_EQ(e.credits, 1000);
    EXPECT_EQ(e.amount, 5);
    EXPECT_EQ(e.word_1, 7);
    EXPECT_EQ(e.word_2, 8);
    EXPECT_EQ(std::string(e.code_list_path), "codes" + tag + ".dat");
}

// A text counts as empty when its first byte is zero; bytes behind that are not looked at.
bool entry_is_empty(const CallEntry& e) {
    for (const char* mask : e.flag_masks) {
        if (mask[0] != '\0') return false;
    }
    return e.description[0] == '\0' && e.short_mask[0] == '\0' && e.code_list_path[0] == '\0' &&
           e.level == 0 && e.days == 0 && e.credits == 0 && e.amount == 0 && e.word_1 == 0 &&
           e.word_2 == 0;
}

bool config_is_empty(const ServiceConfig& c) {
    return c.system_name[0] == '\0' && c.manager_name[0] == '\0' && c.entry_count == 0 &&
           entry_is_empty(c.entries[0]) && entry_is_empty(c.entries[1]);
}

TEST(ServiceConfig, ReadsTwoEntriesInFileOrder) {
    ServiceConfig c;
    EXPECT_TRUE(read_bytes(join(two_entry_file()), c));
    EXPECT_STREQ(c.system_name, "Night Owl BBS");
    EXPECT_STREQ(c.manager_name, "Ann Sysop");
    EXPECT_EQ(c.entry_count, 2);
    expect_entry(c.entries[0], "1");
    expect_entry(c.entries[1], "2");
}

TEST(ServiceConfig, OnlyExactlyTheNumberOneGivesOneEntry) {
    // The line is read as a number, so leading blanks, a plus sign, a leading zero and trailing
    // words still give 1. 4294967297 is 2^32 + 1, and its low 32 bits are 1. Whatever does not
    // come out as 1, even an empty line or "-1", means two entries.
    struct Case {
        const char* line;
        int16_t count;
    };
    constexpr Case kCases[] = {
        {"1", 1},  {"   1", 1}, {"\t+1", 1}, {"1 entry", 1}, {"2", 2},   {"0", 2},
        {"3", 2},  {"-1", 2},   {"", 2},     {"one", 2},     {"01", 1},  {"4294967297", 1},
    };
    for (const Case& k : kCases) {
        Lines lines = two_entry_file();
        lines[kCount] = k.line;
        ServiceConfig c;
        EXPECT_TRUE(read_bytes(join(lines), c)) << k.line;
        EXPECT_EQ(c.entry_count, k.count) << k.line;
        expect_entry(c.entries[0], "1");
        // The file still holds both entries here, so an empty second entry proves that reading
        // stopped at the count.
        if (k.count == 1) {
            EXPECT_TRUE(entry_is_empty(c.entries[1])) << "nothing after the last entry is read";
        } else {
            expect_entry(c.entries[1], "2");
        }
    }
}

// One line of two_entry_file replaced (or several inserted), and what comes of it.
struct Fixture {
    const char* name;
    // Gets a fresh copy of two_entry_file. The index constants fit that layout, so an edit that
    // inserts lines moves everything behind the insertion.
    std::function<void(Lines&)> edit;
    int mask_length;
    std::function<void(const ServiceConfig&)> check;
};

// The lambdas below can use these strings without capturing them because they have static storage.
const std::string k40(40, 'M');
const std::string k79(79, 'S');
const std::string k100(100, 'S');

const Fixture kFixtures[] = {
    {"comments before the system name are skipped, also long ones",
     [](Lines& l) { l.insert(l.begin(), {"# one", "#", "#" + std::string(120, 'c') + "1"}); }, 14,
     [](const ServiceConfig& c) {
         // The longest comment has 122 characters, more than the system name's room of 79. Its
         // tail must be skipped with it and not taken for the name.
         EXPECT_STREQ(c.system_name, "Night Owl BBS");
         expect_entry(c.entries[1], "2");
     }},
    {"a '#' line after the system name is data",
     [](Lines& l) { l[kManager] = "#not a comment"; }, 14,
     [](const ServiceConfig& c) {
         // Comments are skipped only ahead of the system name. Skipping this line would make "2"
         // the manager name and shift all that follows.
         EXPECT_STREQ(c.manager_name, "#not a comment");
         EXPECT_EQ(c.entry_count, 2);
     }},
    {"a system name of 79 characters is kept whole",
     [](Lines& l) { l[kSystem] = k79; }, 14,
     [](const ServiceConfig& c) {
         EXPECT_EQ(std::string(c.system_name), k79);
         EXPECT_STREQ(c.manager_name, "Ann Sysop");
         expect_entry(c.entries[1], "2");
     }},
    {"an overlong system name is cut and shifts nothing",
     [](Lines& l) { l[kSystem] = k100; }, 14,
     [](const ServiceConfig& c) {
         // The 21 characters that do not fit are dropped up to the line's end; left unread, they
         // would become the manager name.
         EXPECT_EQ(std::string(c.system_name), k79);
         EXPECT_STREQ(c.manager_name, "Ann Sysop");
         expect_entry(c.entries[0], "1");
         expect_entry(c.entries[1], "2");
     }},
    {"a manager line of 40 characters keeps 31",
     [](Lines& l) { l[kManager] = k40; }, 14,
     [](const ServiceConfig& c) { EXPECT_EQ(std::string(c.manager_name), std::string(31, 'M')); }},
    {"overlong description, mask and path lines keep their room",
     [](Lines& l) {
         l[kEntry1] = std::string(200, 'D');
         l[kEntry1 + 1] = std::string(150, '1');
         l[kPath1] = std::string(90, 'P');
     },
     14,
     [](const ServiceConfig& c) {
         EXPECT_EQ(std::string(c.entries[0].description), std::string(49, 'D'));
         EXPECT_EQ(std::string(c.entries[0].flag_masks[0]), std::string(32, '1'));
         EXPECT_EQ(std::string(c.entries[0].code_list_path), std::string(79, 'P'));
         // Of the 150 characters in the line before, 32 are kept and 118 dropped, so the next mask
         // still comes from its own line.
         EXPECT_STREQ(c.entries[0].flag_masks[1], "2222\n");
         expect_entry(c.entries[1], "2");
     }},
    {"a mask of 40 characters keeps 32, a short one its line feed",
     [](Lines& l) { l[kEntry1 + 1] = std::string(40, '2'); }, 14,
     [](const ServiceConfig& c) {
         EXPECT_EQ(std::string(c.entries[0].flag_masks[0]), std::string(32, '2'));
         EXPECT_STREQ(c.entries[0].flag_masks[1], "2222\n");
     }},
    {"a mask line of exactly 32 characters keeps no line feed",
     [](Lines& l) { l[kEntry1 + 1] = std::string(32, '1'); }, 14,
     [](const ServiceConfig& c) {
         EXPECT_EQ(std::string(c.entries[0].flag_masks[0]), std::string(32, '1'));
         // With 32 characters the room is full before the line feed is reached. It must still be
         // consumed, or this mask would read as an empty line.
         EXPECT_STREQ(c.entries[0].flag_masks[1], "2222\n");
     }},
    {"with mask_length 13 the short mask keeps 13",
     [](Lines& l) { l[kShort1] = std::string(32, '2'); }, 13,
     [](const ServiceConfig& c) {
         EXPECT_EQ(std::string(c.entries[0].short_mask), std::string(13, '2'));
         // The second entry's mask has 14 characters in the file, so here the limit cuts off just
         // one.
         EXPECT_EQ(std::string(c.entries[1].short_mask), std::string(13, '2'));
     }},
    {"a short mask shorter than its room keeps its line feed",
     [](Lines& l) { l[kShort1] = "1"; }, 14,
     [](const ServiceConfig& c) { EXPECT_STREQ(c.entries[0].short_mask, "1\n"); }},
    {"level -1 and 70000",
     [](Lines& l) {
         l[kLevel1] = "-1";
         // The level is the eleventh line of an entry, so this is the second entry's counterpart
         // of kLevel1.
         l[kEntry2 + 10] = "70000";
     },
     14,
     [](const ServiceConfig& c) {
         EXPECT_EQ(c.entries[0].level, -1);
         // Only the low 16 bits are kept: 70000 - 65536 = 4464.
         EXPECT_EQ(c.entries[1].level, 4464);
     }},
    {"an empty system name line is the system name",
     [](Lines& l) { l[kSystem] = ""; }, 14,
     [](const ServiceConfig& c) {
         // An empty first line is data, not something to skip like a comment; skipping it would
         // make "Ann Sysop" the system name.
         EXPECT_STREQ(c.system_name, "");
         EXPECT_STREQ(c.manager_name, "Ann Sysop");
     }},
};

TEST(ServiceConfig, Fixtures) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        // Built anew for each fixture, so no edit carries over to the next one.
        Lines lines = two_entry_file();
        f.edit(lines);
        ServiceConfig c;
        EXPECT_TRUE(read_bytes(join(lines), c, f.mask_length));
        f.check(c);
    }
}

TEST(ServiceConfig, DosTextFiles) {
    ServiceConfig c;
    // CR LF line ends, and no line feed after the last line.
    EXPECT_TRUE(read_bytes(join(two_entry_file(), "\r\n", false), c));
    expect_entry(c.entries[0], "1");
    expect_entry(c.entries[1], "2");
    // The file holds "1", CR, LF here; the carriage return must not end up in the mask.
    EXPECT_STREQ(c.entries[0].flag_masks[0], "1\n");

    // A Ctrl-Z ends the file: what follows it is never read.
    Lines lines = two_entry_file();
    // The mark comes right after the 20 lines that make up the head and the first entry, and a
    // complete second entry follows it.
    std::string bytes = join(Lines(lines.begin(), lines.begin() + kEntry2), "\r\n") + "\x1a" +
                        join(Lines(lines.begin() + kEntry2, lines.end()));
    // The count line promises two entries, so a file that ends after the first one is reported as
    // incomplete.
    EXPECT_FALSE(read_bytes(bytes, c));
    expect_entry(c.entries[0], "1");
    // The read before this one filled the second entry of the same object, so this also shows that
    // old values are cleared.
    EXPECT_TRUE(entry_is_empty(c.entries[1]));
}

TEST(ServiceConfig, AFileThatEndsEarly) {
    const Lines full = two_entry_file();
    // Each of the first n lines keeps its line feed, so the cut falls between lines and not inside
    // one.
    const auto first = [&](size_t n) { return join(Lines(full.begin(), full.begin() + n)); };
    ServiceConfig c;

    EXPECT_FALSE(read_bytes("", c));
    EXPECT_TRUE(config_is_empty(c));

    EXPECT_FALSE(read_bytes("# only\n# comments\n", c));
    EXPECT_TRUE(config_is_empty(c));

    EXPECT_FALSE(read_bytes(first(kCount), c));  // no count line
    EXPECT_STREQ(c.manager_name, "Ann Sysop");
    EXPECT_EQ(c.entry_count, 0);

    EXPECT_FALSE(read_bytes(first(kEntry1 + 2), c));  // ends after the first mask
    // The count is stored before the entries are read. After a failed read it can therefore be 2
    // although neither entry is complete.
    EXPECT_EQ(c.entry_count, 2);
    EXPECT_STREQ(c.entries[0].description, "Entry 1");
    EXPECT_STREQ(c.entries[0].flag_masks[0], "1\n");
    EXPECT_STREQ(c.entries[0].flag_masks[1], "");
    EXPECT_EQ(c.entries[0].level, 0);
    EXPECT_STREQ(c.entries[0].code_list_path, "");
    EXPECT_TRUE(entry_is_empty(c.entries[1]));

    EXPECT_FALSE(read_bytes(first(kPath2), c));  // the last path line missing
    expect_entry(c.entries[0], "1");
    EXPECT_STREQ(c.entries[1].code_list_path, "");
    // The field just ahead of the missing line is filled: a failed read keeps what it had already
    // stored.
    EXPECT_EQ(c.entries[1].word_2, 8);

    // A fresh read forgets what an earlier one left.
    EXPECT_TRUE(read_bytes(join(two_entry_file()), c));
    // Only the system name is left in this file, so the manager name and the entries could come
    // only from the read before.
    EXPECT_FALSE(read_bytes(first(kManager), c));
    EXPECT_STREQ(c.manager_name, "");
    EXPECT_EQ(c.entry_count, 0);
    EXPECT_TRUE(entry_is_empty(c.entries[0]));
}

TEST(ServiceConfig, Defaults) {
    for (int mask_length : {13, 14}) {
        ServiceConfig c;
        // Leftover text that the defaults must clear, although they fill only the first entry.
        std::strcpy(c.entries[1].description, "stale");
        set_config_defaults(c, mask_length);
        EXPECT_STREQ(c.system_name, "???");
        EXPECT_STREQ(c.manager_name, "");
        // The count stays 0 even though the first entry is filled, so the count does not tell
        // whether that entry can be used.
        EXPECT_EQ(c.entry_count, 0);
        const CallEntry& e = c.entries[0];
        EXPECT_STREQ(e.description, "10000 credits transferred");
        for (const char* mask : e.flag_masks) EXPECT_EQ(std::string(mask), std::string(32, '2'));
        EXPECT_EQ(std::string(e.short_mask), std::string(static_cast<size_t>(mask_length), '2'));
        EXPECT_EQ(e.level, -1);
        EXPECT_EQ(e.days, 0);
        EXPECT_EQ(e.credits, 10000);
        EXPECT_EQ(e.amount, 0);
        EXPECT_EQ(e.word_1, 0);
        EXPECT_EQ(e.word_2, 0);
        EXPECT_STREQ(e.code_list_path, "tollex.dat");
        EXPECT_TRUE(entry_is_empty(c.entries[1]));
    }
}

// Arbitrary bytes never make the reader leave its buffers (run under the sanitizers), and every
// field stays within its room.
TEST(ServiceConfig, ArbitraryBytesStayWithinTheFields) {
    // These are the characters the reader treats specially, such as the comment sign, line ends,
    // Ctrl-Z, zero bytes, signs and blanks, with a few ordinary ones.
    constexpr char kAlphabet[] = {'#', '\n', '\r', '\x1a', '\0', '1', '2', '-', ' ', 'a', '\t', '9'};
    // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps at 2^32 by definition. The upper 16 bits are used because the
        // low bits of such a generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(next() % 2500, ' ');
        // Varies the line lengths between rounds: at 1 each byte is a line feed, at 120 about one
        // in 120 is, besides those drawn from the alphabet.
        const uint32_t line_odds = 1 + next() % 120;
        for (char& b : bytes) {
            b = next() % line_odds == 0 ? '\n' : kAlphabet[next() % sizeof kAlphabet];
        }
        const int mask_length = 13 + round % 2;
        ServiceConfig c;
        // The result is ignored because random bytes may or may not form a whole configuration;
        // only the bounds matter here.
        read_bytes(bytes, c, mask_length);
        ASSERT_TRUE(c.entry_count >= 0 && c.entry_count <= 2);
        EXPECT_LE(std::strlen(c.system_name), kSystemNameRoom);
        EXPECT_LE(std::strlen(c.manager_name), kManagerNameRoom);
        for (const CallEntry& e : c.entries) {
            EXPECT_LE(std::strlen(e.description), kDescriptionRoom);
            for (const char* mask : e.flag_masks) EXPECT_LE(std::strlen(mask), kFlagMaskRoom);
            EXPECT_LE(std::strlen(e.short_mask), static_cast<size_t>(mask_length));
            EXPECT_LE(std::strlen(e.code_list_path), kCodeListPathRoom);
        }
    }
}

// The loader on a real file named by config_path.
TEST(ServiceConfig, LoadConfigReadsTheConfiguredFile) {
    const testsupport::ScratchDir scratch;
    const std::string path = scratch.path("night.cfg");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string text = join(two_entry_file(), "\r\n");
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing writes out the buffered text, so it has to happen before the loader opens the file.
    std::fclose(out);

    // The settings are global and shared with other tests, so they are put back before the checks.
    const StartSettings saved = settings;
    std::strcpy(settings.config_path, path.c_str());
    settings.mask_length = 13;
    ServiceConfig c;
    load_config(c);
    settings = saved;

    EXPECT_STREQ(c.system_name, "Night Owl BBS");
    EXPECT_EQ(c.entry_count, 2);
    // The file has 14 characters in this line; 13 shows that the loader passes on the mask length
    // from the settings.
    EXPECT_EQ(std::string(c.entries[1].short_mask), std::string(13, '2'));
    EXPECT_STREQ(c.entries[1].code_list_path, "codes2.dat");
}

}  // namespace
}  // namespace app
