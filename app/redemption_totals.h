// Option H (manager only): how many codes were redeemed.
#pragma once

namespace app {

void show_totals();

}  // namespace app
