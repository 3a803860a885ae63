// Option I: the bureau's information text for the picked call entry.
#pragma once

#include "door/app/service_config.h"

namespace app {

// `index` is the call entry that the caller picked (0 or 1).
void show_service_info(const ServiceConfig& service, int index);

}  // namespace app
