#pragma once

#include <termios.h>

#include "platform/fd.h"

namespace platform {

// The controlling terminal's input as a full-screen program sets it for
// itself: each key delivered as it is typed (VMIN 1, VTIME 0), not echoed, a
// carriage return left as it is; what was typed before is discarded. A program
// whose output is a pipe cannot set it through that output, so its caller does
// it for it, for the lifetime of a scope. Output settings stay as they are.
//
// The mode is put back exactly as it was when the scope ends, or when the
// process ends by a signal before that (RestoreTerminalKeys). Nothing is
// changed where there is no controlling terminal, or where this process is not
// in the terminal's foreground: a change from the background would stop it
// with SIGTTOU. One scope at a time; inside a SignalsEndCleanly scope, so that
// a signal that ends the process puts the mode back first.
class TerminalKeysAtOnce {
 public:
  TerminalKeysAtOnce();
  TerminalKeysAtOnce(const TerminalKeysAtOnce&) = delete;
  TerminalKeysAtOnce& operator=(const TerminalKeysAtOnce&) = delete;
  ~TerminalKeysAtOnce();

 private:
  Fd terminal_;
};

// Puts back the mode that a TerminalKeysAtOnce scope changed, if one is in
// force; safe in a process that is about to end by a signal.
void RestoreTerminalKeys();

}  // namespace platform
