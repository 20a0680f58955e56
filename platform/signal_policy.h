#pragma once

#include <csignal>

#include "platform/signal_action.h"

// How the program answers each signal, in one place. The runner's scopes
// (shell::Run) hold for the length of a run; the program's (main) around it.
//
//   SIGINT, SIGQUIT   the terminal's Ctrl-C and Ctrl-\: during a run, ignored,
//                     as system(3) does; they are the child's to answer
//                     (TerminalSignalsIgnored)
//   SIGTERM, SIGHUP   an init's or supervisor's stop, a hang-up: during a run,
//                     passed on to the child and remembered, so that the
//                     process ends by the first once the run is logged
//                     (StopSignalsForwarded, stop_signals.h)
//   SIGTSTP           a stop from the terminal: during a run, the child's
//                     farewell to the screen is relayed and the process stops
//                     as its job, then takes up the run again (job_stops.h);
//                     SIGTTIN and SIGTTOU at their defaults stop the process
//                     as they stop any, and a child they stop is followed
//   SIGCHLD           during a run, notes that the child may have changed
//                     state, so that the relay need not ask the kernel each
//                     cycle (child_events.h)
//   SIGPIPE           ignored while a run or the program is in force
//                     (BrokenPipeDeferred): the write that meets a broken pipe
//                     ends the process by SIGPIPE itself, cleanly
//   the rest of those whose default ends the process (IsEndingSignal): while
//                     the program is in force, through EndBySignal, which
//                     kills and reaps the run's child and puts the terminal's
//                     mode back first (SignalsEndCleanly)
//
// A signal that was ignored when the process started stays ignored throughout:
// whoever started it so (nohup, a shell's background job) meant it. A child
// starts with every signal at its default and none blocked.
namespace platform {

// Whether the default action of `signal_number` ends the process (terminate or
// dump core) and a handler can catch it: so for all such but SIGKILL, and but
// SIGPIPE, which is answered where a write meets it.
bool IsEndingSignal(int signal_number) noexcept;

// For the lifetime of a scope, every signal of IsEndingSignal ends the process
// through EndBySignal, so that it leaves nothing behind; an ignored one stays
// ignored, and a scope inside this one may answer some of them otherwise.
// SIGPIPE is deferred to the write that meets it, as by BrokenPipeDeferred.
class SignalsEndCleanly {
 public:
  SignalsEndCleanly();
  SignalsEndCleanly(const SignalsEndCleanly&) = delete;
  SignalsEndCleanly& operator=(const SignalsEndCleanly&) = delete;

 private:
  ScopedSignalActions actions_;
};

// Ignores SIGINT and SIGQUIT for the lifetime of a scope, and puts their
// earlier actions back after, as system(3) does while its command runs: the
// terminal's Ctrl-C or Ctrl-\ reaches the whole foreground process group, and
// is the child's to answer, not this process's.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() : interrupt_(SIGINT, Ignoring()), quit_(SIGQUIT, Ignoring()) {}

 private:
  ScopedSignalAction interrupt_;
  ScopedSignalAction quit_;
};

// For the lifetime of a scope, a write to a pipe that has no reader fails with
// EPIPE instead of ending the process on the spot, so that the writer can end
// the process by SIGPIPE after all with nothing left behind (EndBySignal).
// Children start with SIGPIPE at its default all the same.
class BrokenPipeDeferred {
 public:
  BrokenPipeDeferred() : ignored_(SIGPIPE, Ignoring()) {}

 private:
  ScopedSignalAction ignored_;
};

}  // namespace platform
