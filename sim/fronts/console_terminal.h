// The local terminal while the console caller has it: keys one by one, without the terminal's
// own echo and line editing, and signals kept (Ctrl-C is a stop request). Whatever way
// marrick-sim goes (the door ends, a stop signal, a crash of marrick-sim itself, exit), the
// terminal gets its mode back, its whole screen to scroll (see set_frame) and its attributes
// reset, so its own colours. Ctrl-Z gives the shell a terminal in its
// own mode, and `fg` brings the console's mode back, never the cooked mode with the host's echo
// on top of the terminal's.
#pragma once

#include <string_view>

namespace sim::console_terminal {

// Puts the terminal of `input_fd` in the console's mode; `screen_fd` (-1: the screen is not a
// terminal) gets the attribute reset when it is given back. False when `input_fd` is not a
// terminal or its mode cannot be set.
bool take(int input_fd, int screen_fd);

// Gives the terminal back as it was, with its attributes reset (and its own frame: see
// set_frame); safe to call more than once, and from a signal handler.
void give_back();

// What the console keeps on the screen beyond the door's text (a scroll region and the row below
// it): `enter` puts it up again when marrick-sim comes back from a suspension, on a fresh line;
// `leave` takes it down whenever the terminal is given back, before the attribute reset. Each is
// kept up to 2048 bytes; longer ones are not kept.
void set_frame(std::string_view enter, std::string_view leave);

// Whether the terminal changed its size since the last call.
bool take_resize();

// The line the screen shows at the cursor, as drawn: what is drawn again, on a fresh line, when
// marrick-sim comes back from a suspension (the shell has written over the screen meanwhile).
// Kept here so that the resumption can draw it at once, whatever the event loop is doing.
void set_current_line(std::string_view line);

}  // namespace sim::console_terminal
