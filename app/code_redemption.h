// Option R: a code typed by the caller, tested and credited.
#pragma once

namespace app {

void redeem_code();

}  // namespace app
