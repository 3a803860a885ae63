// The records' reader that walks tollex.dup and tollex.log side by side, against a model that
// compares every used-codes line with every log line as the door's used-codes test would: the
// same codes left without a log line, logged and not used, and logged more than once, however far
// out of step the two files are.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "sim/machine/interrupted_redemptions.h"
#include "sim/machine/redemption_records.h"

namespace {

using sim::code_key;

struct Model {
    std::vector<std::string> unlogged;
    std::set<std::string> not_used;      // keys
    std::set<std::string> logged_twice;  // keys
};

// Every used-codes line against every log line, by the door's rule, by brute force.
Model model(const std::vector<std::string>& used, const std::vector<std::string>& log) {
    std::vector<std::string> codes;  // the log's codes, as logged
    for (const std::string& line : log) {
        if (auto r = sim::read_log_line(line)) codes.emplace_back(r->code);
    }
    const auto holds = [](const std::string& line, const std::string& code) {
        for (size_t start = 0; start < line.size(); start += sim::kUsedCodesPiece) {
            const size_t piece = std::min(line.size() - start, sim::kUsedCodesPiece);
            if (code.size() <= piece && code_key(line.substr(start, code.size())) == code_key(code)) return true;
        }
        return false;
    };
    Model m;
    std::set<std::string> seen;
    for (const std::string& line : used) {
        if (line.empty()) continue;
        bool logged = false;
        for (const std::string& code : codes) logged = logged || holds(line, code);
        if (!logged && seen.insert(code_key(line)).second) m.unlogged.push_back(line);
    }
    std::map<std::string, int> lines;
    for (const std::string& code : codes) {
        ++lines[code_key(code)];
        bool recorded = false;
        for (const std::string& line : used) recorded = recorded || holds(line, code);
        if (!recorded) m.not_used.insert(code_key(code));
    }
    for (const auto& [key, n] : lines) {
        if (n > 1) m.logged_twice.insert(key);
    }
    return m;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::set<std::string> keys_of(const std::vector<sim::RecordsFindings::Logged>& logged) {
    std::set<std::string> keys;
    for (const auto& l : logged) keys.insert(code_key(l.code));
    return keys;
}

TEST(RedemptionRecords, TheReaderSideBySideAgreesWithComparingEveryLine) {
    std::mt19937 random(2027);
    const std::vector<std::string> callers = {"Jo Caller", "Ann Other", "jo caller"};
    for (int round = 0; round < 300; ++round) {
        testsupport::ScratchDir dir;
        std::vector<std::string> used;
        std::vector<std::string> log;
        const int codes = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < codes; ++i) {
            // A few codes, so that the same one comes back: in either case, with more after it,
            // of VORN's length, or holding ": ".
            std::string code = "ABC-12-3" + std::to_string(10 + random() % 6);
            switch (random() % 6) {
                case 0: std::transform(code.begin(), code.end(), code.begin(), ::tolower); break;
                case 1: code = code.substr(0, 7); break;
                case 2: code = "AB: C-12-3"; break;
                default: break;
            }
            const std::string line = "01/02/126: " + code + ": " + callers[random() % 3] + ": 10 lvl 'x'";
            switch (random() % 8) {
                case 0: log.push_back(line); break;                 // logged, not used
                case 1: used.push_back(code); break;                // used, not logged
                case 2: used.push_back(code + "extra"); log.push_back(line); break;
                case 3: log.push_back(line); used.push_back(code); break;  // out of step
                case 4: log.push_back("junk with no colon"); used.push_back(code); log.push_back(line); break;
                case 5: used.push_back(std::string(253, 'z') + code); log.push_back(line); break;  // a second piece
                default: used.push_back(code); log.push_back(line); break;
            }
        }
        // A stretch out of step: some used codes moved to the end of the file.
        if (random() % 3 == 0 && used.size() > 2) std::rotate(used.begin(), used.begin() + 1, used.end());
        dir.write("tollex.dup", joined(used));
        dir.write("tollex.log", joined(log));
        const Model m = model(used, log);
        const sim::RecordsFindings found = sim::reconcile_records(dir.dir(), SIZE_MAX);
        const std::string files = "tollex.dup:\n" + joined(used) + "tollex.log:\n" + joined(log);
        EXPECT_EQ(found.unlogged, m.unlogged) << files;
        EXPECT_EQ(found.unlogged_count, m.unlogged.size()) << files;
        EXPECT_EQ(keys_of(found.not_used), m.not_used) << files;
        EXPECT_EQ(keys_of(found.logged_twice), m.logged_twice) << files;
        for (const auto& l : found.logged_twice) EXPECT_GT(l.lines, 1u) << files;
    }
}

// The host's warning keeps a few codes and counts the rest; a door's death reads only what lies
// past its mark, and a Ctrl-Z that an append will take off the end is no part of the mark.
TEST(RedemptionRecords, KeptCodesAndTheMarkOfADoor) {
    testsupport::ScratchDir dir;
    std::string used;
    for (int i = 0; i < 1000; ++i) used += "IMP-" + std::to_string(100000 + i) + "\r\n";
    dir.write("tollex.dup", used);
    const sim::RecordsFindings found = sim::reconcile_records(dir.dir(), 3);
    EXPECT_EQ(found.unlogged, (std::vector<std::string>{"IMP-100000", "IMP-100001", "IMP-100002"}));
    EXPECT_EQ(found.unlogged_count, 1000u);

    dir.write("tollex.dup", "OLD-00-000\r\n\x1a\x1a");
    dir.write("tollex.log", "01/02/126: LOG-00-000: Jo Caller: 10 lvl 'x'\r\n");
    const sim::RecordsMark mark = sim::mark_records(dir.dir());
    EXPECT_EQ(mark.used, 12u);
    dir.write("tollex.dup", "OLD-00-000\r\nNEW-11-111\r\nLOGGED-222\r\n");
    dir.write("tollex.log", "01/02/126: LOG-00-000: Jo Caller: 10 lvl 'x'\r\n01/02/126: logged-222: Jo Caller: 10 lvl 'x'\r\n");
    EXPECT_EQ(sim::unlogged_since(dir.dir(), mark, 100), (std::vector<std::string>{"NEW-11-111"}));
    EXPECT_EQ(sim::unlogged_since(dir.dir(), mark, 24), (std::vector<std::string>{"NEW-11-111"}));
    EXPECT_EQ(sim::unlogged_since(dir.dir(), mark, 12), std::vector<std::string>{});
}

}  // namespace
