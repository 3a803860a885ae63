// The program's standard output: the local screen when the door runs without a host.
#pragma once

namespace platform {

// Writes `text` whole, unbuffered. stdio would allocate a buffer for the stream on its first use;
// the door allocates nothing.
void write_standard_output(const char* text);

}  // namespace platform
