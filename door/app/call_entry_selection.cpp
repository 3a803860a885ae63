#include "door/app/call_entry_selection.h"

#include "door/app/service_config.h"
#include "door/app/text_rules.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace app {

namespace {

// The caller's answer is cut to 10 characters; door_read_line needs the limit and the zero.
constexpr uint16_t kAnswerLimit = 10;

struct Selection {
    char answer[kAnswerLimit + 1] = {};
};

Selection selection;
const platform::StateRecord selection_record{selection};

}  // namespace

// The selection is not remembered: every call asks again. A wrong answer shows the list again
// without a word.
int16_t select_call_entry() {
    if (config.entry_count != 2) return 0;
    for (;;) {
        host::door_print("Select call entry:\r");
        for (int i = 0; i < 2; ++i) host::door_print("%d. %s\r", i + 1, config.entries[i].description);
        host::door_print("Pick ('q' to quit): ");
        host::door_read_line(selection.answer, kAnswerLimit);
        if (equal_folded(selection.answer, "q")) return -1;
        const int16_t number = read_decimal_16(selection.answer);
        if (number == 1 || number == 2) {
            host::door_print("Picked: %s\r", config.entries[number - 1].description);
            return static_cast<int16_t>(number - 1);
        }
    }
}

}  // namespace app
