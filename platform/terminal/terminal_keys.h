#pragma once

#include <termios.h>

#include "platform/base/fd.h"
#include "platform/signals/abrupt_end.h"

namespace platform {

// The controlling terminal's input as a full-screen program sets it for
// itself: each key delivered as it is typed (VMIN 1, VTIME 0), not echoed, a
// carriage return left as it is; what was typed before is discarded. A program
// whose output is a pipe cannot set it through that output, so its caller does
// it for it, for the lifetime of a scope. Output settings stay as they are.
//
// The mode is put back exactly as it was when the scope ends, or when the
// process ends by a signal before that (EndBySignal). While the process is
// stopped as a job, the terminal has its earlier mode (the job's control
// gives it back, and takes the keys' mode again once continued in the
// foreground, over the one the terminal has then, which is the one to put
// back from then on: job.h).
//
// Nothing is changed where there is no controlling terminal, or where the
// process is not in its foreground: a process started in the background
// waits for it first (AwaitTheForeground, job.h), as any full-screen program
// does. One scope at a time.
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

// For a job stop: the mode that the keys' mode replaced, put back for the
// shell while the job is stopped.
void LeaveTheKeysModeForAStop() noexcept;

// Whether a keys' mode is held, or was left for a stop: one to take again
// once the job is continued in the foreground.
bool KeysModeToTakeAgain() noexcept;

// Continued in the foreground: the keys' mode again, unless the terminal has
// it still, over the mode the terminal has now, which is the one to put back
// from then on.
void TakeTheKeysModeAgain() noexcept;

}  // namespace platform
