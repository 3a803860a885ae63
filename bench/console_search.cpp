// The console's search of the redemption log, timed as a process of its own:
//   console_search DIR code|user|dates VALUE [TO] [PAGE]
// prints the status and length of the answer for the page asked for (1 unless given);
//   console_search DIR day|month
// the same for the redemptions over all the log's months (month) or its first year's days (day).
#include <cstdio>
#include <ctime>
#include <string>

#include "sim/host/console_data.h"

int main(int argc, char** argv) {
    if (argc == 3) {
        sim::ConsoleBbs bbs;
        bbs.dir = argv[1];
        const bool by_month = std::string(argv[2]) == "month";
        sim::ConsoleQuery query{{"by", argv[2]}};
        if (!by_month) query = {{"by", "day"}, {"from", "1993-01-01"}, {"to", "1993-12-31"}};
        std::tm today{};
        today.tm_year = 126;
        today.tm_mon = 11;
        today.tm_mday = 31;
        const sim::ConsoleAnswer answer = sim::console_redemptions(bbs, query, today);
        std::printf("%d %zu bytes\n", answer.status, answer.json.size());
        return answer.status == 200 ? 0 : 1;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_search DIR code|user|dates VALUE [TO] [PAGE]\n");
        return 2;
    }
    sim::ConsoleBbs bbs;
    bbs.dir = argv[1];
    const std::string kind = argv[2];
    sim::ConsoleQuery query;
    int next = 4;
    if (kind == "dates") {
        if (argc < 5) return 2;
        query["from"] = argv[3];
        query["to"] = argv[4];
        next = 5;
    } else {
        query[kind] = argv[3];
    }
    if (argc > next) query["page"] = argv[next];
    const sim::ConsoleAnswer answer = sim::console_search(bbs, query);
    std::printf("%d %zu bytes\n", answer.status, answer.json.size());
    return answer.status == 200 ? 0 : 1;
}
