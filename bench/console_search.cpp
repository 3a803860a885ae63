// The console's search of the redemption log, timed as a process of its own:
//   console_search DIR code|user|dates VALUE [TO] [PAGE]
// prints the lines of the page asked for (1 unless given) and whether more follow.
#include <cstdio>
#include <string>

#include "sim/host/console_data.h"

int main(int argc, char** argv) {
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
