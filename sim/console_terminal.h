// The local terminal while the console caller has it: keys one by one, without the terminal's
// own echo and line editing, and signals kept (Ctrl-C is a stop request). Whatever way
// marrick-sim goes (the door ends, a stop signal, a crash of marrick-sim itself, exit), the
// terminal gets its mode back and its attributes reset. Ctrl-Z gives the shell a terminal in its
// own mode, and `fg` brings the console's mode back, never the cooked mode with the host's echo
// on top of the terminal's.
#pragma once

namespace sim::console_terminal {

// Puts the terminal of `input_fd` in the console's mode; `screen_fd` (-1: the screen is not a
// terminal) gets the attribute reset when it is given back. False when `input_fd` is not a
// terminal or its mode cannot be set.
bool take(int input_fd, int screen_fd);

// Gives the terminal back as it was, with its attributes reset; safe to call more than once,
// and from a signal handler.
void give_back();

// True once after marrick-sim has been suspended and resumed: the screen is to be drawn again.
bool take_resumed();

}  // namespace sim::console_terminal
