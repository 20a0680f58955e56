#pragma once

#include <sys/types.h>

#include "platform/signal_action.h"

namespace platform {

// SIGTERM and SIGHUP: how an init, a supervisor or a hung-up terminal stops a
// program. While a scope of this class lives (one run at a time), they do not
// end the process at once: each one is passed on to the run's child, and the
// first is remembered (ReceivedStopSignal), so that the process can end by it
// once the child has ended and all it wrote has been relayed. A signal that
// comes before the child has started reaches it as soon as it has. One that
// the process ignores stays ignored. The earlier actions are put back when the
// scope ends. A broken pipe, meanwhile, ends the process only after the child
// has been killed (BrokenPipeDeferred).
class StopSignalsForwarded {
 public:
  StopSignalsForwarded();
  StopSignalsForwarded(const StopSignalsForwarded&) = delete;
  StopSignalsForwarded& operator=(const StopSignalsForwarded&) = delete;
  ~StopSignalsForwarded();

  // From now on the signals go to `child` too, one received already included.
  void ForwardTo(pid_t child);
  // The child has ended and is about to be reaped: after that its number may
  // be another process's.
  void ChildEnded();

 private:
  ScopedSignalAction terminate_;
  ScopedSignalAction hangup_;
  BrokenPipeDeferred broken_pipe_;
};

// The first SIGTERM or SIGHUP that a run held back, or 0 when none came.
int ReceivedStopSignal();

// For a process that has to end in the middle of a run: kills the child that
// the run forwards to, if any, and reaps it, so that it does not outlive the
// process.
void KillForwardedChild();

}  // namespace platform
