#include "app/redemption_totals.h"

namespace app {

// Not built yet: returns to the menu at once.
void show_totals() {}

}  // namespace app
