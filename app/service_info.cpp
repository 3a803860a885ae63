#include "app/service_info.h"

namespace app {

// Not built yet: returns to the menu at once.
void show_service_info(const ServiceConfig& /*service*/, int /*index*/) {}

}  // namespace app
