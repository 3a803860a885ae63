#include "app/code_redemption.h"

namespace app {

// Not built yet: returns to the menu at once.
void redeem_code() {}

}  // namespace app
