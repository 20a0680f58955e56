#pragma once

#include <sys/types.h>

#include "platform/abrupt_end.h"
#include "platform/signal_action.h"
#include "platform/signal_policy.h"

namespace platform {

// A stop sent to the program from outside: SIGTERM and SIGHUP (how an init, a
// supervisor or a hung-up terminal stops a program) from anywhere, and any
// other signal of IsEndingSignal but the terminal's SIGINT and SIGQUIT when
// another process sent it (an init's SIGPWR, a kill -USR1). While a scope of
// this class lives (one run at a time), such a stop does not end the process
// at once: it is passed on to the run's child (SIGTERM and SIGHUP as they
// are, the others as SIGTERM, which asks a full-screen program to close
// cleanly), and the first is remembered (ReceivedStopSignal), so that the
// process can end by it once the child has ended and all it wrote has been
// relayed. A stop that comes before the child has started reaches it as soon
// as it has. The same signals raised by the process itself or by the kernel
// for a fault of its own (SIGSEGV, SIGABRT...) end it at once (EndBySignal).
// One that the process ignores stays ignored. The earlier actions are put
// back when the scope ends. Should the process end abruptly meanwhile (a
// broken pipe, a fault), the child is killed and reaped first.
class StopSignalsForwarded {
 public:
  StopSignalsForwarded();
  StopSignalsForwarded(const StopSignalsForwarded&) = delete;
  StopSignalsForwarded& operator=(const StopSignalsForwarded&) = delete;
  ~StopSignalsForwarded();

  // From now on the stops go to `child` too, one received already included.
  void ForwardTo(pid_t child) noexcept;
  // No signal goes to the child any more: it has ended, or is about to be
  // reaped or killed, after which its number may be another process's.
  void StopForwarding() noexcept;
  // Kills the child stops go to, for one that a stop did not end in time. It
  // is reaped by its run's wait, as any child.
  void KillForwardedChild() noexcept;

 private:
  ScopedSignalActions stops_;
  BrokenPipeDeferred broken_pipe_;
  Held child_;
};

// The first stop that a run held back, or 0 when none came.
int ReceivedStopSignal();

}  // namespace platform
