// How DOS's sharing modes are kept on this machine, for every program that opens the node's files:
// the door's DOS file layer and marrick-sim, which plays the other programs of the machine. Each
// open holds a shared open-file-description lock on one marker byte for each thing it does
// ("open for reading", "open for writing") and for each thing it denies ("denies reading",
// "denies writing"), set under an exclusive whole-file flock guard after checking that no other
// open holds a marker that conflicts with it.
#pragma once

#include <sys/types.h>

namespace wire {

// Marker bytes lie far beyond any real file's size, so no data lock of anyone can touch them.
constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFF000000000000LL);
enum Marker : off_t { kOpenRead = 0, kOpenWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

}  // namespace wire
