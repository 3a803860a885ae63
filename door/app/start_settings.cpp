#include "door/app/start_settings.h"

#include "door/platform/door_state.h"

namespace app {

StartSettings settings;
const platform::StateRecord settings_record{settings};

}  // namespace app
