// The door: started by the host for one caller on one node.
#include <paywick_version.h>

#include <cstring>

#include "door/app/main_menu.h"
#include "door/app/program_start.h"
#include "door/app/start_settings.h"
#include "door/platform/standard_output.h"

static_assert(app::kConfigPathMax == 255, "the refusal below names the room");

int main(int argc, char** argv) {
    // Asked alone, before anything of the host: a sysop's question, answered from the text the
    // build wrote in, so nothing is read or allocated for it. A DOS path cannot start with "--".
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        platform::write_standard_output("paywick " PAYWICK_VERSION_TEXT "\n");
        return 0;
    }
    if (!app::read_command_line(argc, argv, app::settings)) {
        platform::write_standard_output(
            "Paywick: a configuration path may be at most 255 characters long.\n");
        return 1;
    }
    app::start_door();
    app::main_menu();
}
