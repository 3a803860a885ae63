// A door for session tests of DOS file names: it starts as paywick does (so its configuration is
// read by the real loader), then, in place of the menu, opens each call entry's code list and
// the files named on its command line, and tells the caller what it found.
//   file_probe                 "system: NAME", then "entry N: PATH: FIRST LINE" or "entry N: PATH: cannot be opened"
//   file_probe +NAME           also appends a line "made" to NAME (created when missing)
//   file_probe NAME            also shows NAME's first line
// The configuration is tollex.cfg, found as the door finds it.
#include <cstring>

#include "door/app/program_start.h"
#include "door/app/service_config.h"
#include "door/link/terminal.h"
#include "door/platform/dos_file.h"

namespace {

platform::DosFile file;
// Code lists hold one code a line; a line that fills this is no code anyway.
char line[81];

void show_first_line(const char* label, const char* name) {
    if (!platform::dos_open(file, name, platform::OpenOptions{})) {
        host::door_print("%s: %s: cannot be opened\r", label, name);
        return;
    }
    line[0] = '\0';
    platform::dos_read_line(file, line, sizeof line);
    platform::dos_close(file);
    if (const size_t n = std::strlen(line); n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    host::door_print("%s: %s: %s\r", label, name, line);
}

}  // namespace

int main(int argc, char** argv) {
    app::start_door();
    host::door_print("system: %s\r", app::config.system_name);
    const int entries = app::config.entry_count == 2 ? 2 : 1;
    for (int i = 0; i < entries; ++i) {
        const char label[] = {'e', 'n', 't', 'r', 'y', ' ', static_cast<char>('1' + i), '\0'};
        show_first_line(label, app::config.entries[i].code_list_path);
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '+') {
            platform::OpenOptions append;
            append.access = platform::FileAccess::Append;
            const bool made = platform::dos_open(file, argv[i] + 1, append) && platform::dos_write(file, "made\n", 5);
            platform::dos_close(file);
            host::door_print("%s: %s\r", argv[i] + 1, made ? "made" : "cannot be made");
        } else {
            show_first_line("file", argv[i]);
        }
    }
    host::door_exit(0);
}
