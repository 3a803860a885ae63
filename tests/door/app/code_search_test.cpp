// The matching rules of code lists and the used-codes file, and the block reader held to the
// line reader's answers on files built to break it.
#include "door/app/code_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "door/platform/dos_file.h"

namespace app {
namespace {

enum class Reader { Lines, Blocks, Chosen };

bool holds(const std::string& bytes, const std::string& code, CodeLines lines, Reader reader,
           bool past_ctrl_z = false) {
    platform::DosFile file;
    platform::dos_open_memory(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              platform::FileMode::Text);
    file.ctrl_z_ends_line = past_ctrl_z;
    switch (reader) {
        case Reader::Lines: return find_code_by_lines(file, code.data(), code.size(), lines);
        case Reader::Blocks: return find_code_by_blocks(file, code.data(), code.size(), lines);
        case Reader::Chosen: break;
    }
    return file_holds_code(file, code.data(), code.size(), lines);
}

struct Case {
    const char* what;
    std::string file;
    std::string code;
    bool found;
};

void check_cases(const std::vector<Case>& cases, CodeLines lines) {
    for (const Case& c : cases) {
        for (Reader reader : {Reader::Lines, Reader::Blocks, Reader::Chosen}) {
            EXPECT_EQ(holds(c.file, c.code, lines, reader), c.found)
                << c.what << " (reader " << static_cast<int>(reader) << ")";
        }
    }
}

TEST(CodeSearch, UsedCodesFile) {
    const std::string x252(252, 'x');
    const std::string x253(253, 'x');
    check_cases(
        {
            {"upper-case line, lower-case code", "QQQ-11-111\r\nABC-12-345\r\n", "abc-12-345", true},
            {"more after the code", "ABC-12-345 on 3 May\r\n", "ABC-12-345", true},
            {"last line without its line end", "QQQ-11-111\r\nABC-12-345", "ABC-12-345", true},
            {"a blank before the code", " ABC-12-345\r\n", "ABC-12-345", false},
            {"a line shorter than the code", "ABC-12-34\r\nABC-12-34", "ABC-12-345", false},
            {"the code mid-line", "xABC-12-345\r\n", "ABC-12-345", false},
            {"after a Ctrl-Z", "QQQ-11-111\r\n\x1a" "ABC-12-345\r\n", "ABC-12-345", false},
            {"lone line feeds end lines", "QQQ\nABC-12-345\n", "ABC-12-345", true},
            {"a lone CR does not end a line", "QQQ\rABC-12-345\r\n", "ABC-12-345", false},
            {"253 characters, then the code", x253 + "ABC-12-345\r\n", "ABC-12-345", true},
            {"252 characters, then the code", x252 + "ABC-12-345\r\n", "ABC-12-345", false},
            {"252 characters and CR LF make one read", x252 + "\r\nABC-12-345", "ABC-12-345", true},
            {"only A to Z fold", "\xc4" "BCDEFG\r\n", "\xe4" "BCDEFG", false},
            {"other bytes compare exactly", "\xe4" "BC[EFG\r\n", "\xe4" "bc[efg", true},
            {"[ is not {", "ABC{EFG\r\n", "abc[efg", false},
            {"empty file", "", "ABCDEFG", false},
        },
        kUsedCodesLines);
}

TEST(CodeSearch, CodeListCountsTheLinesItExamines) {
    const std::string four = "AAA-11-111\r\nBBB-22-222\r\nCCC-33-333\r\nDDD-44-444\r\n";
    const std::string x78(78, 'x');
    const std::string x77(77, 'x');
    check_cases(
        {
            {"count 4, last code", "4\r\n" + four, "ddd-44-444", true},
            {"count 2, second code", "2\r\n" + four, "BBB-22-222", true},
            {"count 2, third code", "2\r\n" + four, "CCC-33-333", false},
            {"count 0", "0\r\n" + four, "AAA-11-111", false},
            {"count -3", "-3\r\n" + four, "AAA-11-111", false},
            {"count not a number", "many\r\n" + four, "AAA-11-111", false},
            {"count with blanks and text after", " \t3 codes\r\n" + four, "CCC-33-333", true},
            {"the count line itself", "9ZZ-99-999\r\n" + four, "9ZZ-99-999", false},
            {"more codes counted than the file holds", "100\r\n" + four, "DDD-44-444", true},
            {"a blank before the code", "1\r\n AAA-11-111\r\n", "AAA-11-111", false},
            {"empty file", "", "AAA-11-111", false},
            // A line of 78 characters reads as two, its line end alone as the second.
            {"78-character line takes two counts", "2\r\n" + x78 + "\r\n" + four, "AAA-11-111", false},
            {"78-character line, one more counted", "3\r\n" + x78 + "\r\n" + four, "AAA-11-111", true},
            {"77-character line takes one", "2\r\n" + x77 + "\r\n" + four, "AAA-11-111", true},
            {"the code after 78 characters", "2\r\n" + x78 + "AAA-11-111\r\n", "AAA-11-111", true},
        },
        kCodeListLines);
}

// A list of codes over many blocks: the count that first lets each probed code in, and one
// less, over blocks as over lines. The block reader counts line starts in batches; the counts
// must come out exact wherever the code falls. Lines of 16 bytes put a line start at the same
// place of every 16 for thousands of lines; the others have a long line now and then.
TEST(CodeSearch, CountsHoldOverManyBlocks) {
    auto code_of = [](long i) {
        char code[16];
        std::snprintf(code, sizeof code, "%03ld-%02ld-%03ld", i / 100000 % 1000, i / 1000 % 100, i % 1000);
        return std::string(code);
    };
    for (bool even : {true, false}) {
        std::string body;
        std::vector<long> piece_of_line;  // the number of each line's first piece, from 1
        long pieces = 0;
        for (long i = 0; i < 120000; ++i) {
            piece_of_line.push_back(pieces + 1);
            body += code_of(i);
            pieces += 1;
            if (even) {
                body += "-xyz\r\n";
                continue;
            }
            if (i % 997 == 500) {  // 78 characters or more: two to four pieces
                body += std::string(68 + (i % 3) * 80, 'x');
                pieces += 1 + (i % 3);
            }
            body += i % 5 == 0 ? "\n" : "\r\n";
        }
        for (long line : {0L, 1L, 254L, 255L, 8191L, 10922L, 10923L, 43690L, 60000L, 119999L}) {
            const long count = piece_of_line[static_cast<size_t>(line)];
            for (Reader reader : {Reader::Lines, Reader::Blocks}) {
                EXPECT_TRUE(holds(std::to_string(count) + "\r\n" + body, code_of(line), kCodeListLines, reader))
                    << "line " << line << " reader " << static_cast<int>(reader) << " even " << even;
                EXPECT_FALSE(holds(std::to_string(count - 1) + "\r\n" + body, code_of(line), kCodeListLines, reader))
                    << "line " << line << " reader " << static_cast<int>(reader) << " even " << even;
            }
        }
    }
}

// Codes with a CR or a line feed are read by lines; with a line feed kept, a code list line
// of the code's length less one matches a code that ends in a line feed.
// The used-codes file as the redemption reads it: a Ctrl-Z hides nothing after it.
TEST(CodeSearch, UsedCodesPastCtrlZ) {
    for (Reader reader : {Reader::Lines, Reader::Blocks, Reader::Chosen}) {
        const int r = static_cast<int>(reader);
        EXPECT_TRUE(holds("QQQ-11-111\r\n\x1a" "ABC-12-345\r\n", "ABC-12-345", kUsedCodesLines, reader, true)) << r;
        EXPECT_TRUE(holds("QQQ-11-111\x1a" "ABC-12-345", "abc-12-345", kUsedCodesLines, reader, true)) << r;
        EXPECT_TRUE(holds("\x1a\x1a\x1a" "ABC-12-345\x1a", "ABC-12-345", kUsedCodesLines, reader, true)) << r;
        EXPECT_FALSE(holds("ABC-12\x1a-345\r\n", "ABC-12-345", kUsedCodesLines, reader, true)) << r;
    }
}

TEST(CodeSearch, CodesWithLineEndsAreReadByLines) {
    EXPECT_TRUE(holds("1\r\nABCDEF\r\n", "ABCDEF\n", kCodeListLines, Reader::Chosen));
    EXPECT_FALSE(holds("ABCDEF\r\n", "ABCDEF\n", kUsedCodesLines, Reader::Chosen));
    EXPECT_FALSE(holds("ABCDEF\r\n", "ABCDEF\r", kUsedCodesLines, Reader::Chosen));
    EXPECT_TRUE(holds("ABCDEF\rX\r\n", "ABCDEF\r", kUsedCodesLines, Reader::Chosen));
}

// Files of short and long lines, CR LF and lone line ends, lone CRs, NULs and Ctrl-Zs, over
// several of the block reader's blocks; codes taken from anywhere in them, in either case. For a
// code list, the count line is also set right at the count that first lets the code in.
TEST(CodeSearch, BlocksAgreeWithLines) {
    std::mt19937 random(20261222);
    const std::string alphabet = std::string("AaBb-1\r\n ") + '\0';
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const CodeLines kinds[] = {kCodeListLines, kUsedCodesLines, {100, false, false}};
    int found = 0;
    int boundaries = 0;
    for (int round = 0; round < 60; ++round) {
        std::string body;
        const size_t size = round < 50 ? 2000 + pick(8000) : 300000 + pick(200000);
        while (body.size() < size) {
            int length = pick(12);
            if (pick(20) == 0) length = 32 + pick(300);
            // Lines that end right at a read's end, with and without their CR.
            constexpr int kNearEnds[] = {76, 77, 78, 98, 99, 100, 155, 156, 251, 252, 253, 505, 506};
            if (pick(10) == 0) length = kNearEnds[pick(13)];
            for (int i = 0; i < length; ++i) {
                body += pick(6) == 0 ? alphabet[pick(static_cast<int>(alphabet.size()))]
                                     : static_cast<char>('A' + pick(3));
            }
            body += pick(4) == 0 ? "\n" : "\r\n";
        }
        if (round % 7 == 3) {
            for (int z = 0; z < 4; ++z) body[body.size() / 2 + pick(1000)] = '\x1a';
        }
        const std::string count_end = pick(2) ? "\r\n" : "\n";
        for (int probe = 0; probe < 40; ++probe) {
            const size_t length = pick(2) ? 7 : 10;
            std::string code;
            if (pick(4) == 0) {
                for (size_t i = 0; i < length; ++i) code += static_cast<char>('A' + pick(3));
            } else {
                size_t at = pick(static_cast<int>(body.size()));
                while (at > 0 && body[at - 1] != '\n' && pick(3) != 0) --at;
                code = body.substr(at, length);
                for (char& c : code) {
                    if (c == '\r' || c == '\n' || c == '\x1a') c = 'A';
                    if (c >= 'A' && c <= 'Z' && pick(2)) c = static_cast<char>(c + 32);
                }
                if (code.size() < length) continue;
            }
            for (const CodeLines& lines : kinds) {
                const std::string file = lines.count_line ? "1000000000" + count_end + body : body;
                const bool by_lines = holds(file, code, lines, Reader::Lines);
                found += by_lines ? 1 : 0;
                ASSERT_EQ(holds(file, code, lines, Reader::Blocks), by_lines)
                    << "round " << round << " code '" << code << "' piece " << lines.piece;
                if (!lines.count_line) {
                    ASSERT_EQ(holds(file, code, lines, Reader::Blocks, true),
                              holds(file, code, lines, Reader::Lines, true))
                        << "past Ctrl-Z: round " << round << " code '" << code << "' piece " << lines.piece;
                }
                // Large files are there for the block ends; the counts are sought in small ones.
                if (!lines.count_line || !by_lines || body.size() > 100000) continue;
                long low = 0;  // the code is not in the first `low` lines, but in the first `high`
                long high = 1000000000;
                while (high - low > 1) {
                    const long middle = (low + high) / 2;
                    (holds(std::to_string(middle) + count_end + body, code, lines, Reader::Lines) ? high : low) =
                        middle;
                }
                ++boundaries;
                ASSERT_FALSE(holds(std::to_string(low) + count_end + body, code, lines, Reader::Blocks))
                    << "round " << round << " code '" << code << "' count " << low;
                ASSERT_TRUE(holds(std::to_string(high) + count_end + body, code, lines, Reader::Blocks))
                    << "round " << round << " code '" << code << "' count " << high;
            }
        }
    }
    EXPECT_GT(found, 500);  // the probes meet matches, not only misses
    EXPECT_GT(boundaries, 50);
}

}  // namespace
}  // namespace app
