// Option S (manager only): a search of the redemption log.
#pragma once

namespace app {

void search_log();

}  // namespace app
