#pragma once

#include <termios.h>

#include "platform/abrupt_end.h"
#include "platform/fd.h"

namespace platform {

// The controlling terminal's input as a full-screen program sets it for
// itself: each key delivered as it is typed (VMIN 1, VTIME 0), not echoed, a
// carriage return left as it is; what was typed before is discarded. A program
// whose output is a pipe cannot set it through that output, so its caller does
// it for it, for the lifetime of a scope. Output settings stay as they are.
//
// The mode is put back exactly as it was when the scope ends, or when the
// process ends by a signal before that (EndBySignal). While the process is
// stopped as a job (StopAsJob), the terminal has its earlier mode; once the
// process is continued in the foreground the mode is set again, over the one
// the terminal has then, which is the one to put back from then on.
//
// Started in the background of a job-control shell, the process waits, stopped
// by SIGTTOU as any full-screen program is, until the shell brings it to the
// foreground. Nothing is changed where there is no controlling terminal, where
// nothing could stop the process so (SIGTTOU ignored or blocked) or nobody
// could bring it to the foreground (an orphaned process group). One scope at
// a time.
class TerminalKeysAtOnce {
 public:
  TerminalKeysAtOnce();
  TerminalKeysAtOnce(const TerminalKeysAtOnce&) = delete;
  TerminalKeysAtOnce& operator=(const TerminalKeysAtOnce&) = delete;
  ~TerminalKeysAtOnce();

 private:
  Fd terminal_;
  Held mode_;
};

}  // namespace platform
