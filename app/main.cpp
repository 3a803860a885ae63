// The door: started by the host for one caller on one node.
#include <cstdio>

#include "app/main_menu.h"
#include "app/program_start.h"
#include "app/start_settings.h"

int main(int argc, char** argv) {
    if (!app::read_command_line(argc, argv, app::settings)) {
        std::printf("Paywick: a configuration path may be at most %zu characters long.\n",
                    app::kConfigPathMax);
        return 1;
    }
    app::start_door();
    app::main_menu();
}
