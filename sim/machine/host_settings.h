// What the host answers and how it misbehaves on purpose: read from the command line into
// SimOptions::host, and handed whole to the machine.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A timer tick of the PC's clock (1/18.2 s) in microseconds: how long a yield with nothing to
// do is held, by the machine clock, unless something for its task happens first.
constexpr int64_t kIdleTickMicros = 54945;

// Every fault the host injects on purpose, one group, so that what consults them (the machine
// per task, the host at a door's start and at logoff) reads them from one place.
struct FaultSettings {
    bool text_answer = true;         // false: the text request is never answered
    bool presence_answer = true;     // false: the presence query comes back as it went
    bool record_completion = true;   // false: a new-host record request's completion word is never set
    bool bad_caller_record = false;  // the go-ahead's user table lies outside the host's memory
    std::set<uint16_t> refused_record_ops;
    int queue_full = 0;            // each task's first sends answered "full"
    int receive_busy = 0;          // the task's Nth receive is answered "call again" (-2); 0: never
    int port_free_at = 0;          // the port entry's in-use word is cleared before the task's Nth output
    int carrier_drop_at = 0;       // carrier detect clears before the task's Nth output; 0: never
    int terminate_at_receive = 0;  // terminate is sent as the task makes its Nth receive; 0: never
    int queue_full_at = 0;         // the task's Nth send is answered "full"; 0: never
    // At a door's start: the go-ahead on queue 1 (false: nothing), or a terminate frame in its place.
    bool go_ahead = true;
    bool terminate_at_attach = false;
    bool fail_logoff_save = false;           // the logoff save fails, as on a full disk
    std::vector<std::string> denied_writes;  // files of the node directory another program holds, denying writes
    int64_t file_size_limit = -1;            // the door's RLIMIT_FSIZE in bytes; -1: none
    std::string fail_close;                  // the DOS file name whose close the door sees fail
};

struct HostSettings {
    std::string host_version = "7.05";
    bool version_reply = true;
    // The host's answer to a text request. The request names no text, so the host gives the one
    // text that every host has: its own name.
    std::string text_reply = "Marrick BBS";
    // Machine-clock microseconds a yield with nothing to do is held; 0 answers at once.
    int64_t idle_wait_micros = kIdleTickMicros;
    // A door's departure from the contract stops the machine (the run ends with 65).
    bool strict = false;
    // Doors' memory read and written in place (false: always with Peek and Poke messages).
    bool memory_in_place = true;
    std::vector<uint16_t> word_replies;  // empty: WordReplies' default
    FaultSettings faults;
    // Made by the host's setup from the other options, not given on the command line.
    std::string alias_path;
    std::string dir = ".";  // the node directory, where started programs run
    // What a door's environment carries besides the link (its DOS drives): a started program
    // gets it too.
    std::vector<std::pair<std::string, std::string>> door_environment;
};

}  // namespace sim
