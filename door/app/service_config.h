// The service's configuration: system name, manager, and one or two call entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// Rooms are the configuration format's: a field keeps this many characters of its line.
constexpr size_t kSystemNameRoom = 79;
constexpr size_t kManagerNameRoom = 31;
constexpr size_t kDescriptionRoom = 49;
constexpr size_t kFlagMaskRoom = 32;
constexpr size_t kShortMaskRoom = 14;
constexpr size_t kCodeListPathRoom = 79;
constexpr int kFlagMaskCount = 8;

struct CallEntry {
    char description[kDescriptionRoom + 1] = {};
    char flag_masks[kFlagMaskCount][kFlagMaskRoom + 1] = {};
    char short_mask[kShortMaskRoom + 1] = {};
    int16_t level = 0;
    int16_t days = 0;
    int32_t credits = 0;
    int32_t amount = 0;
    char code_list_path[kCodeListPathRoom + 1] = {};
    int16_t word_1 = 0;
    int16_t word_2 = 0;
};

struct ServiceConfig {
    char system_name[kSystemNameRoom + 1] = {};
    char manager_name[kManagerNameRoom + 1] = {};
    int16_t entry_count = 0;
    CallEntry entries[2];
};

extern ServiceConfig config;

// Fills `out` from the file at config_path (or "tollex.cfg"), or sets the defaults and tells the
// caller. Uses settings.mask_length.
void load_config(ServiceConfig& out);

// The defaults, used when the configuration file cannot be opened.
void set_config_defaults(ServiceConfig& out, int mask_length);

}  // namespace app
