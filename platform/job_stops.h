#pragma once

#include "platform/signal_action.h"

namespace platform {

// A process that runs a full-screen program as a job of an interactive shell
// must stop as the job stops (Ctrl-Z: SIGTSTP; a read or a change of the
// terminal from the background: SIGTTIN, SIGTTOU), and leave the terminal as
// the shell needs it while it is stopped: what the layers hold is undone
// before the stop and redone after it (Holding, abrupt_end.h).

// Whether `signal_number` stops a job for its terminal (SIGTSTP, SIGTTIN,
// SIGTTOU), unlike SIGSTOP, which comes from elsewhere.
bool IsJobStopSignal(int signal_number) noexcept;

// Stops the process by `signal_number` (as IsJobStopSignal), as a shell's job
// control expects, with what is held undone before and redone after, and
// returns once it is continued. In an orphaned process group, which the
// kernel does not stop, it returns at once, undone and redone all the same.
// Nothing happens where the process ignores the signal.
void StopAsJob(int signal_number) noexcept;

// For the lifetime of a scope (one at a time), a SIGTSTP does not stop the
// process at once: it is noted, for a caller that has first to relay what its
// child writes as it stops too, and then calls StopAsJob. One that the process
// ignores stays ignored.
class TerminalStopsNoted {
 public:
  TerminalStopsNoted() noexcept;

 private:
  ScopedSignalAction terminal_stop_;
};

// The SIGTSTP noted since the last call, or 0.
int TakeTerminalStop() noexcept;

}  // namespace platform
