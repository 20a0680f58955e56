#pragma once

#include "platform/signal_action.h"

namespace platform {

// A process that runs a full-screen program as a job of an interactive shell
// must stop as the job stops (Ctrl-Z: SIGTSTP; a read or a change of the
// terminal from the background: SIGTTIN, SIGTTOU), and leave the terminal as
// the shell needs it while it is stopped. The layers that changed the
// terminal register what to undo before the stop and redo after it here, for
// as long as they hold it.
using JobStopHook = void (*)();

// Registers the pair for the lifetime of a scope; a few at a time (kMaxHooks),
// all on one thread.
class AtJobStop {
 public:
  static constexpr int kMaxHooks = 2;

  AtJobStop(JobStopHook before_stop, JobStopHook after_continue);
  AtJobStop(const AtJobStop&) = delete;
  AtJobStop& operator=(const AtJobStop&) = delete;
  ~AtJobStop();

 private:
  int slot_;  // -1 when there was no room
};

// Whether `signal_number` stops a job for its terminal (SIGTSTP, SIGTTIN,
// SIGTTOU), unlike SIGSTOP, which comes from elsewhere.
bool IsJobStopSignal(int signal_number) noexcept;

// Stops the process by `signal_number` (as IsJobStopSignal), as a shell's job
// control expects, with the registered hooks before and after, and returns
// once it is continued. In an orphaned process group, which the kernel does
// not stop, it returns at once, the hooks run all the same. Nothing happens
// where the process ignores the signal.
void StopAsJob(int signal_number) noexcept;

// For the lifetime of a scope (one at a time), a SIGTSTP does not stop the
// process at once: it is noted, for a caller that has first to relay what its
// child writes as it stops too, and then calls StopAsJob. One that the process
// ignores stays ignored. One still noted when the scope ends stops the
// process then.
class TerminalStopsNoted {
 public:
  TerminalStopsNoted();
  TerminalStopsNoted(const TerminalStopsNoted&) = delete;
  TerminalStopsNoted& operator=(const TerminalStopsNoted&) = delete;
  ~TerminalStopsNoted();

 private:
  ScopedSignalAction terminal_stop_;
};

// The SIGTSTP noted since the last call, or 0.
int TakeTerminalStop() noexcept;

}  // namespace platform
