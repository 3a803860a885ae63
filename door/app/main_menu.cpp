#include "door/app/main_menu.h"

#include <cstdint>

#include "door/app/call_entry_selection.h"
#include "door/app/code_redemption.h"
#include "door/app/log_search.h"
#include "door/app/redemption_totals.h"
#include "door/app/service_config.h"
#include "door/app/service_info.h"
#include "door/app/start_settings.h"
#include "door/app/text_rules.h"
#include "door/link/host_link.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"

namespace app {

namespace {

// An answer is cut to 5 characters; door_read_line needs the limit and the zero.
constexpr uint16_t kAnswerLimit = 5;

// Stands between the host's version and " for Marrick 7.05" in the banner's host line.
constexpr const char* kHostNotice = "Door written";

struct Menu {
    char answer[kAnswerLimit + 1] = {};
};

Menu menu;
const platform::StateRecord menu_record{menu};

void show_menu() {
    // The screen is cleared only once, at start: each banner follows the previous output.
    host::door_print("\r\r\r");
    host::door_print("         Paywick V1.7 for %s\r",
                     settings.variant == ServiceVariant::Vorn ? "VORN" : "Harrowby");
    host::door_print("         Marrick BBS %s. %s for ", host::link.host_version, kHostNotice);
    host::door_print("Marrick 7.05\x1b[0m\r\r");
    host::door_print("            \x1b[1;34mI) ... Information\r");
    host::door_print("            R) ... Redeem a Code\r");
    if (settings.is_manager) {
        host::door_print("            H) ... How many redeemed codes\r");
        host::door_print("            S) ... Search for redeemed codes\r");
    }
    host::door_print("\r            X) ... Exit\r\r");
    host::door_print("                Enter Option: \x1b[1;37m");
}

}  // namespace

MenuChoice menu_choice(const char* answer, bool is_manager) {
    if (fold_upper(answer[0]) == 'X') return MenuChoice::Leave;
    if (equal_folded(answer, "i")) return MenuChoice::Information;
    if (equal_folded(answer, "r")) return MenuChoice::Redeem;
    if (is_manager && equal_folded(answer, "s")) return MenuChoice::Search;
    if (is_manager && equal_folded(answer, "h")) return MenuChoice::Totals;
    return MenuChoice::Nothing;
}

void main_menu() {
    for (;;) {
        show_menu();
        host::door_read_line(menu.answer, kAnswerLimit);
        switch (menu_choice(menu.answer, settings.is_manager)) {
            case MenuChoice::Leave:
                host::door_print("Thank you for using the Paywick.\r");
                host::door_exit(0);
            case MenuChoice::Information: {
                const int16_t index = select_call_entry();
                if (index != -1) show_service_info(config, index);
                break;
            }
            case MenuChoice::Redeem:
                redeem_code();
                break;
            case MenuChoice::Search:
                search_log();
                break;
            case MenuChoice::Totals:
                show_totals();
                break;
            case MenuChoice::Nothing:
                break;
        }
    }
}

}  // namespace app
