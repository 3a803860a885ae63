// A door for session tests of the account record: it starts as paywick does, then, in place of
// the menu, does one thing that no menu path reaches yet and reports it to the caller.
//   account_probe apply [N]   reads a line, applies call entry 1 N times (default 1), reports,
//                             then reads one more line and shows it
//   account_probe find NAME   looks NAME up with find_user_record and shows the result
#include <cstring>

#include "door/app/account_update.h"
#include "door/app/program_start.h"
#include "door/app/start_settings.h"
#include "wire/host_contract.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"

namespace {

// Answers of the caller: the menu's own limit is plenty for the probe's two lines.
char answer[41];
uint8_t found_record[contract::user_record::kSize];

}  // namespace

int main(int argc, char** argv) {
    app::start_door();
    if (argc > 1 && std::strcmp(argv[1], "find") == 0 && argc > 2) {
        const uint16_t result = host::find_user_record(argv[2], found_record);
        found_record[contract::user_record::kUserNameSize - 1] = 0;
        host::door_print("find %u '%s'\r", result,
                         reinterpret_cast<const char*>(found_record + contract::user_record::kUserName));
        host::door_exit(0);
    }
    host::door_read_line(answer, 40);
    const int times = argc > 2 ? argv[2][0] - '0' : 1;
    for (int i = 0; i < times; ++i) app::apply_call_entry(0);
    host::door_print("applied\r");
    host::door_read_line(answer, 40);
    host::door_print("next line: %s\r", answer);
    host::door_exit(0);
}
