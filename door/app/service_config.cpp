#include "door/app/service_config.h"

#include <algorithm>

#include "door/app/config_reader.h"
#include "door/app/start_settings.h"
#include "door/app/text_rules.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "door/platform/dos_file.h"

namespace app {

ServiceConfig config;
const platform::StateRecord config_record{config};

namespace {

// One line of the file as the loader sees it: 79 characters (the widest fields, system_name
// and code_list_path, hold 79) and the zero.
constexpr size_t kLineRoom = 80;

struct LineReader {
    platform::DosFile* file = nullptr;
    char line[kLineRoom] = {};
    size_t length = 0;
};

// The loader's one line buffer and its file live here, not on the stack.
struct ConfigLoad {
    platform::DosFile file;
    LineReader reader;
};

ConfigLoad load;
const platform::StateRecord load_record{load};

// Reads the next line; what does not fit the line buffer is dropped with the rest of the line,
// so the next read starts on the next line. False at the end of the file.
bool next_line(LineReader& reader) {
    reader.length = platform::dos_read_line(*reader.file, reader.line, sizeof reader.line);
    if (reader.length == 0) return false;
    if (reader.line[reader.length - 1] != '\n') platform::dos_skip_line(*reader.file);
    return true;
}

// A text field: the line without its line feed, cut to `room` characters.
bool read_text(LineReader& reader, char* dest, size_t room) {
    if (!next_line(reader)) return false;
    if (reader.line[reader.length - 1] == '\n') reader.line[reader.length - 1] = '\0';
    copy_text(dest, room + 1, reader.line);
    return true;
}

// A mask field takes the line unchanged, line feed included, cut to `length` characters.
bool read_mask(LineReader& reader, char* dest, size_t length) {
    if (!next_line(reader)) return false;
    copy_text(dest, length + 1, reader.line);
    return true;
}

bool read_number(LineReader& reader, int32_t& dest) {
    if (!next_line(reader)) return false;
    dest = read_decimal(reader.line);
    return true;
}

bool read_number(LineReader& reader, int16_t& dest) {
    if (!next_line(reader)) return false;
    dest = read_decimal_16(reader.line);
    return true;
}

// The file gives word_1 and word_2 before code_list_path, unlike the record's order.
bool read_entry(LineReader& reader, CallEntry& entry, size_t short_mask_length) {
    if (!read_text(reader, entry.description, kDescriptionRoom)) return false;
    for (char* mask : entry.flag_masks) {
        if (!read_mask(reader, mask, kFlagMaskRoom)) return false;
    }
    return read_mask(reader, entry.short_mask, short_mask_length) &&
           read_number(reader, entry.level) && read_number(reader, entry.days) &&
           read_number(reader, entry.credits) && read_number(reader, entry.amount) &&
           read_number(reader, entry.word_1) && read_number(reader, entry.word_2) &&
           read_text(reader, entry.code_list_path, kCodeListPathRoom);
}

// mask_length is 13 or 14 from the host's version; anything else is held to the mask's room.
size_t short_mask_length_of(int mask_length) {
    return static_cast<size_t>(std::clamp(mask_length, 0, static_cast<int>(kShortMaskRoom)));
}

}  // namespace

bool read_config(platform::DosFile& file, ServiceConfig& out, int mask_length) {
    out = ServiceConfig{};
    LineReader& reader = load.reader;
    reader.file = &file;
    // Comments count only before the system name; the end of the file here leaves all empty.
    do {
        if (!next_line(reader)) return false;
    } while (reader.line[0] == '#');
    if (reader.line[reader.length - 1] == '\n') reader.line[reader.length - 1] = '\0';
    copy_text(out.system_name, sizeof out.system_name, reader.line);

    if (!read_text(reader, out.manager_name, kManagerNameRoom)) return false;
    if (!next_line(reader)) return false;
    // Exactly the number 1 gives one entry; anything else, even a blank line, gives two.
    out.entry_count = read_decimal_16(reader.line) == 1 ? 1 : 2;
    for (int i = 0; i < out.entry_count; ++i) {
        if (!read_entry(reader, out.entries[i], short_mask_length_of(mask_length))) return false;
    }
    return true;
}

void set_config_defaults(ServiceConfig& out, int mask_length) {
    out = ServiceConfig{};
    copy_text(out.system_name, sizeof out.system_name, "???");
    CallEntry& entry = out.entries[0];
    copy_text(entry.description, sizeof entry.description, "10000 credits transferred");
    // Every '2' keeps its bit: the defaults leave the caller's flags as they are.
    for (char* mask : entry.flag_masks) std::fill_n(mask, kFlagMaskRoom, '2');
    std::fill_n(entry.short_mask, short_mask_length_of(mask_length), '2');
    entry.level = -1;
    entry.credits = 10000;
    copy_text(entry.code_list_path, sizeof entry.code_list_path, "tollex.dat");
}

void load_config(ServiceConfig& out) {
    const char* path = settings.config_path[0] != '\0' ? settings.config_path : kDefaultConfigPath;
    load.file = platform::DosFile{};
    if (!platform::dos_open(load.file, path, platform::OpenOptions{})) {
        set_config_defaults(out, settings.mask_length);
        host::door_print("Using defaults....file '%s' not found\r", path);
        return;
    }
    read_config(load.file, out, settings.mask_length);
    const bool read_failed = load.file.read_failed;
    platform::dos_close(load.file);
    // A read error is an unreadable file: what was read before it would pass for a file that
    // ends early, with entries whose code lists no caller could ever redeem from.
    if (read_failed) {
        set_config_defaults(out, settings.mask_length);
        host::door_print("Using defaults....file '%s' not found\r", path);
    }
}

}  // namespace app
