#include "app/log_search.h"

namespace app {

// Not built yet: returns to the menu at once.
void search_log() {}

}  // namespace app
