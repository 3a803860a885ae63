// How often the host tells of a call's connect and close. A caller can connect and hang up as
// fast as its link allows, each time before the gate or a login could slow it: told line by line
// without a bound, one address wrote 49 MB of activity log in ten seconds. So the host tells the
// first few connections a minute from each address, and a few a minute in all, line by line; the
// rest it counts, in one line a minute (RepeatedLines), and a counted call's close is not told
// unless it logged in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace sim {

class ConnectTally {
public:
    // Connections from one address told a minute, and in all.
    static constexpr int kToldPerAddress = 20;
    static constexpr int kToldInAll = 600;
    // Addresses tallied at once: more than a minute's told connections can come from.
    static constexpr size_t kMostAddresses = 1024;

    // Whether a connection from `address` (as the gate counts it) at `now` (machine micros) is
    // told line by line.
    bool tell(const std::string& address, int64_t now);

private:
    struct Minute {
        int64_t began = 0;
        int told = 0;
    };
    bool take(Minute& minute, int most, int64_t now);
    void forget_before(int64_t now);

    std::map<std::string, Minute> by_address_;
    Minute in_all_;
};

}  // namespace sim
