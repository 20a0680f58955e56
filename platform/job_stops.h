#pragma once

#include <sys/types.h>

#include "platform/signal_action.h"

namespace platform {

// A process that runs a full-screen program as a job of an interactive shell
// must stop as the job stops (Ctrl-Z: SIGTSTP; a read or a change of the
// terminal from the background: SIGTTIN, SIGTTOU; any of them from kill), and
// leave the terminal as the shell needs it while it is stopped: what the
// layers hold is undone before the stop and redone after it (Holding,
// abrupt_end.h), however the stop came.

// Whether `signal_number` stops a job for its terminal (SIGTSTP, SIGTTIN,
// SIGTTOU), unlike SIGSTOP, which comes from elsewhere.
bool IsJobStopSignal(int signal_number) noexcept;

// Stops the process by `signal_number` (as IsJobStopSignal), as a shell's job
// control expects, with what is held undone before and redone after, and
// returns once it is continued. In an orphaned process group, which the
// kernel does not stop, it returns at once, undone and redone all the same.
// Nothing happens where the process ignores the signal.
void StopAsJob(int signal_number) noexcept;

// For the lifetime of a scope, a stop for the job does not stop the process
// at once: SIGTSTP, and SIGTTIN or SIGTTOU from kill, are noted, for a caller
// that has first to relay what its child writes as it stops too, and then
// calls StopAsJob. A SIGTTIN or SIGTTOU that the terminal sends for an access
// from the background stops the process at once, as by default: the shell has
// the terminal then, and the whole process group the signal. Each SIGCONT is
// noted too, and drops a stop noted before it, as the kernel drops the stops
// still pending. A stop that the process ignores stays ignored. Scopes nest,
// on one thread; the outermost one, as it ends, makes a stop noted and not
// taken (StopAsJob).
class JobStopsNoted {
 public:
  JobStopsNoted() noexcept;
  JobStopsNoted(const JobStopsNoted&) = delete;
  JobStopsNoted& operator=(const JobStopsNoted&) = delete;
  ~JobStopsNoted();

 private:
  bool outermost_;
  ScopedSignalActions actions_;
};

struct NotedStop {
  int signal_number;       // 0: none
  bool from_the_terminal;  // Ctrl-Z: the whole process group has it
};

// The stop noted since the last call, if any.
NotedStop TakeNotedStop() noexcept;

// Whether the process was continued since the last call.
bool TakeContinue() noexcept;

// Passes `stop` on to `child`, the process's child in its process group,
// unless the child has it already (a stop for the whole group, the terminal's
// Ctrl-Z among them): a second stop would stop it again once continued.
void PassOnToChild(pid_t child, const NotedStop& stop) noexcept;

// Continues `child`, the process's child in its process group, where it has
// been stopped by SIGTTIN or SIGTTOU while the group has the terminal: a read
// or a change that the kernel checked while the job was in the background,
// whose stop reached the child only after a shell's fg. Continued, it finds
// itself in the foreground and goes on; the job is not stopped for it.
// Returns whether it was continued. Only for the first such stop after a
// continue of the process's own: a child that has left the group would be
// stopped again by every read, and continued again at every look.
bool ContinueOvertakenTerminalStop(pid_t child, int signal_number) noexcept;

}  // namespace platform
