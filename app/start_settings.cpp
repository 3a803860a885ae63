#include "app/start_settings.h"

namespace app {

StartSettings settings;

}  // namespace app
