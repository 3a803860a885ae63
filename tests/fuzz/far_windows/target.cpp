// The door's far addresses, as the machine sends them back in Peek and Poke: whatever address
// and length come, door memory is handed out only inside a window that far_of opened (never
// past its end, never outside the buffers it was opened on), and each far address still in use
// leads back to its own bytes. Windows that a frame in flight holds are never taken for other
// bytes, however many others are opened meanwhile: each keeps its bytes and its length while it
// is held, and the windows run out (reported, the door ended with 1) only when every one is held.
//
// Input: a count byte (bits 0-5: how many calls, up to 63; bit 6: the calls also hold and
// release windows), each call an offset and a length word into the door's buffers with a byte
// between them (bit 0: the offset is 8 KB further on; with bit 6 of the count, bits 1-2 pick
// far_of, far_of_held, the release of a held address (the offset word picks which) or a hold of
// an address handed out before, and bit 3 makes that release or hold one of any segment the
// length word's low six bits name); then any number of (far address, length word) probes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz_input.h"
#include "door/platform/far.h"
#include "door/platform/program_exit.h"

namespace {

// The door's buffers are fields of static records; one long static block stands for them.
uint8_t buffers[0x12000];

struct Handed {
    wire::FarAddress address;
    const uint8_t* bytes;
    size_t length;
};

bool inside_buffers(const uint8_t* p, size_t length) {
    return p >= buffers && p + length <= buffers + sizeof buffers;
}

// The door ends when the windows run out; here the end comes back to the input as this.
struct DoorEnded {
    int code;
};

size_t gone_length = 0;
int gone_reports = 0;

// The holds as the frames keep them, and each held window as it stood when its first hold came.
struct Held {
    int holds[platform::kDoorWindowCount] = {};
    const uint8_t* base[platform::kDoorWindowCount] = {};
    size_t length[platform::kDoorWindowCount] = {};
    bool opened[platform::kDoorWindowCount] = {};
};

wire::FarAddress window_start(int index) {
    return wire::FarAddress{0, static_cast<uint16_t>(wire::kDoorSegmentFirst + index)};
}

int index_of(wire::FarAddress address) {
    const int index = address.segment - wire::kDoorSegmentFirst;
    return index >= 0 && index < platform::kDoorWindowCount ? index : -1;
}

void note_hold(Held& held, wire::FarAddress address) {
    const int index = index_of(address);
    if (index < 0 || !held.opened[index]) return;
    if (held.holds[index]++ == 0) {
        held.length[index] = platform::door_window_remaining(window_start(index));
        held.base[index] = platform::door_memory(window_start(index), held.length[index]);
        FUZZ_CHECK(held.base[index] != nullptr);
    }
}

void note_release(Held& held, wire::FarAddress address) {
    const int index = index_of(address);
    if (index >= 0 && held.holds[index] > 0) --held.holds[index];
}

// Every held window is where its first hold found it, whole.
void check_held(const Held& held) {
    for (int i = 0; i < platform::kDoorWindowCount; ++i) {
        if (held.holds[i] == 0) continue;
        FUZZ_CHECK(platform::door_window_remaining(window_start(i)) == held.length[i]);
        FUZZ_CHECK(platform::door_memory(window_start(i), held.length[i]) == held.base[i]);
    }
}

// The door's own report of the windows running out goes to stderr; a run meets it hundreds of
// thousands of times a minute, which would fill the run's log. The hook has seen it already.
struct QuietStderr {
    int saved = -1;
    explicit QuietStderr(bool quiet) {
        if (!quiet) return;
        static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved = dup(STDERR_FILENO);
        if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

bool all_held(const Held& held) {
    for (int holds : held.holds) {
        if (holds == 0) return false;
    }
    return true;
}

// Calls that hold and release windows, as frames in flight do, between plain far_of calls.
void run_holding(fuzz::Input& input, size_t count) {
    Held held;
    Handed handed[64];
    size_t handed_count = 0;
    Handed holding[64];  // handed out held and not yet released
    size_t holding_count = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t offset_word = input.word();
        const uint8_t choice = input.byte();
        const uint16_t length_word = input.word();
        const int call = (choice >> 1) & 3;
        const bool any_segment = (choice & 8) != 0;
        const wire::FarAddress named{offset_word, static_cast<uint16_t>(wire::kDoorSegmentFirst - 2 + (length_word & 0x3F))};
        if (call == 2) {
            if (any_segment || holding_count == 0) {
                platform::release_window(named);
                note_release(held, named);
            } else {
                const size_t pick = offset_word % holding_count;
                platform::release_window(holding[pick].address);
                note_release(held, holding[pick].address);
                holding[pick] = holding[--holding_count];
            }
        } else if (call == 3) {
            const wire::FarAddress address =
                any_segment || handed_count == 0 ? named : handed[offset_word % handed_count].address;
            platform::hold_window(address);
            note_hold(held, address);
        } else {
            const size_t offset = offset_word + (choice & 1 ? size_t{0x2000} : 0);
            size_t length = length_word;
            if (offset + length > sizeof buffers) length = sizeof buffers - offset;
            const bool was_all_held = all_held(held);
            const int reports = gone_reports;
            wire::FarAddress address{};
            try {
                const QuietStderr quiet(was_all_held);
                address = call == 1 ? platform::far_of_held(buffers + offset, length)
                                    : platform::far_of(buffers + offset, length);
            } catch (const DoorEnded& ended) {
                FUZZ_CHECK(ended.code == 1);
                FUZZ_CHECK(gone_reports == reports + 1 && gone_length == length);
                FUZZ_CHECK(was_all_held);
                check_held(held);
                continue;
            }
            FUZZ_CHECK(gone_reports == reports);
            FUZZ_CHECK(platform::door_memory(address, length) == buffers + offset);
            held.opened[index_of(address)] = true;
            // A window that was already held and covers the bytes is the one handed back.
            const int index = index_of(address);
            if (held.holds[index] > 0) {
                FUZZ_CHECK(buffers + offset >= held.base[index] &&
                           buffers + offset + length <= held.base[index] + held.length[index]);
            }
            if (call == 1) {
                note_hold(held, address);
                holding[holding_count++] = Handed{address, buffers + offset, length};
            }
            handed[handed_count++] = Handed{address, buffers + offset, length};
        }
        check_held(held);
        // A far address handed out held still leads to its own bytes while its window is held;
        // releases through other addresses of its window may have let the window go.
        for (size_t h = 0; h < holding_count;) {
            const Handed& k = holding[h];
            if (held.holds[index_of(k.address)] == 0) {
                holding[h] = holding[--holding_count];
                continue;
            }
            FUZZ_CHECK(platform::door_memory(k.address, k.length) == k.bytes);
            ++h;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    platform::reset_door_windows();
    platform::set_windows_gone_hook([](size_t length) {
        gone_length = length;
        ++gone_reports;
    });
    platform::set_exit_hook([](int code) { throw DoorEnded{code}; });

    Handed handed[64];
    const uint8_t count_byte = input.byte();
    const size_t count = count_byte & 0x3F;
    if ((count_byte & 0x40) != 0) run_holding(input, count);
    for (size_t i = 0; (count_byte & 0x40) == 0 && i < count; ++i) {
        const size_t offset = input.word() + (input.byte() & 1 ? size_t{0x2000} : 0);
        size_t length = input.word();
        if (offset + length > sizeof buffers) length = sizeof buffers - offset;
        handed[i] = Handed{platform::far_of(buffers + offset, length), buffers + offset, length};
        FUZZ_CHECK(handed[i].address.segment >= wire::kDoorSegmentFirst);
        FUZZ_CHECK(platform::door_memory(handed[i].address, length) == buffers + offset);
    }
    // The windows left open now: the last far address of each segment still leads to its bytes.
    for (size_t i = 0; (count_byte & 0x40) == 0 && i < count; ++i) {
        bool reused_later = false;
        for (size_t j = i + 1; j < count; ++j) {
            reused_later = reused_later || handed[j].address.segment == handed[i].address.segment;
        }
        if (!reused_later) {
            FUZZ_CHECK(platform::door_memory(handed[i].address, handed[i].length) == handed[i].bytes);
        }
    }

    while (!input.empty()) {
        const wire::FarAddress address{input.word(), static_cast<uint16_t>(wire::kDoorSegmentFirst - 2 + input.byte())};
        const size_t length = input.word();
        const uint8_t* p = platform::door_memory(address, length);
        const size_t remaining = platform::door_window_remaining(address);
        if (p != nullptr) {
            FUZZ_CHECK(inside_buffers(p, length));
            FUZZ_CHECK(length <= remaining || (length == 0 && remaining == 0));
        } else {
            FUZZ_CHECK(length > remaining || remaining == 0);
        }
    }
    return 0;
}
