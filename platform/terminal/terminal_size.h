#pragma once

namespace platform {

struct WindowSize {
  int rows;
  int columns;
};

// The window size of the terminal that this process draws on: standard output
// when that is a terminal, else the process's controlling terminal. {0, 0}
// when there is neither, or when the terminal does not know its size (as on
// some serial lines).
WindowSize TerminalWindowSize();

}  // namespace platform
