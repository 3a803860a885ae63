// The banner, the menu and the dispatch of the caller's choice.
#pragma once

namespace app {

enum class MenuChoice { Leave, Information, Redeem, Totals, Search, Nothing };

// The caller's answer as a choice: any answer that begins with x or X leaves; otherwise the
// whole answer must be one option letter in either case. H and S count only for the manager.
MenuChoice menu_choice(const char* answer, bool is_manager);

// Shows the banner and menu and carries out choices until the caller leaves with X (exit code 0).
[[noreturn]] void main_menu();

}  // namespace app
