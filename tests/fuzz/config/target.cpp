// The configuration loader over any bytes: every field stays within its room, the count is one
// the menu can use, and a second read of the same bytes gives the same configuration (the
// loader's line buffer and reader are static records that each read must start afresh).
//
// Input: one byte for mask_length (its low four bits: the host gives 13 or 14, anything else is
// held to the mask's room), then the file's bytes.
#include <cstring>

#include "door/app/config_reader.h"
#include "door/app/service_config.h"
#include "fuzz_input.h"
#include "door/platform/dos_file.h"

namespace {

bool read(const std::string& bytes, app::ServiceConfig& out, int mask_length) {
    platform::DosFile file;
    platform::dos_open_memory(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              platform::FileMode::Text);
    return app::read_config(file, out, mask_length);
}

bool same_entry(const app::CallEntry& a, const app::CallEntry& b) {
    for (int i = 0; i < app::kFlagMaskCount; ++i) {
        if (std::strcmp(a.flag_masks[i], b.flag_masks[i]) != 0) return false;
    }
    return std::strcmp(a.description, b.description) == 0 && std::strcmp(a.short_mask, b.short_mask) == 0 &&
           a.level == b.level && a.days == b.days && a.credits == b.credits && a.amount == b.amount &&
           std::strcmp(a.code_list_path, b.code_list_path) == 0 && a.word_1 == b.word_1 && a.word_2 == b.word_2;
}

bool same_config(const app::ServiceConfig& a, const app::ServiceConfig& b) {
    return std::strcmp(a.system_name, b.system_name) == 0 && std::strcmp(a.manager_name, b.manager_name) == 0 &&
           a.entry_count == b.entry_count && same_entry(a.entries[0], b.entries[0]) &&
           same_entry(a.entries[1], b.entries[1]);
}

size_t length_within(const char* text, size_t room) {
    const void* end = std::memchr(text, '\0', room + 1);
    FUZZ_CHECK(end != nullptr);
    return static_cast<size_t>(static_cast<const char*>(end) - text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const int mask_length = input.byte() & 0x0F;
    const std::string bytes = input.rest();

    static app::ServiceConfig first;
    static app::ServiceConfig second;
    const bool whole = read(bytes, first, mask_length);
    FUZZ_CHECK(read(bytes, second, mask_length) == whole);
    FUZZ_CHECK(same_config(first, second));

    const app::ServiceConfig& c = first;
    FUZZ_CHECK(c.entry_count >= 0 && c.entry_count <= 2);
    FUZZ_CHECK(!whole || c.entry_count >= 1);
    FUZZ_CHECK(std::strchr(c.system_name, '\n') == nullptr);
    length_within(c.system_name, app::kSystemNameRoom);
    length_within(c.manager_name, app::kManagerNameRoom);
    for (const app::CallEntry& e : c.entries) {
        length_within(e.description, app::kDescriptionRoom);
        for (const char* mask : e.flag_masks) length_within(mask, app::kFlagMaskRoom);
        FUZZ_CHECK(length_within(e.short_mask, app::kShortMaskRoom) <= static_cast<size_t>(mask_length));
        length_within(e.code_list_path, app::kCodeListPathRoom);
        // Text fields lose their line end; only masks may keep one.
        FUZZ_CHECK(std::strchr(e.description, '\n') == nullptr);
        FUZZ_CHECK(std::strchr(e.code_list_path, '\n') == nullptr);
    }
    // An entry the count does not reach is never filled.
    if (c.entry_count < 2) {
        static const app::CallEntry kEmpty{};
        FUZZ_CHECK(same_entry(c.entries[1], kEmpty));
    }
    return 0;
}
