#pragma once

#include <sys/types.h>

#include "platform/abrupt_end.h"
#include "platform/signal_action.h"
#include "platform/signal_policy.h"

namespace platform {

// SIGTERM and SIGHUP: how an init, a supervisor or a hung-up terminal stops a
// program. While a scope of this class lives (one run at a time), they do not
// end the process at once: each one is passed on to the run's child, and the
// first is remembered (ReceivedStopSignal), so that the process can end by it
// once the child has ended and all it wrote has been relayed. A signal that
// comes before the child has started reaches it as soon as it has. One that
// the process ignores stays ignored. The earlier actions are put back when the
// scope ends. Should the process end abruptly meanwhile (a broken pipe, any
// other signal that ends it), the child is killed and reaped first.
class StopSignalsForwarded {
 public:
  StopSignalsForwarded();
  StopSignalsForwarded(const StopSignalsForwarded&) = delete;
  StopSignalsForwarded& operator=(const StopSignalsForwarded&) = delete;
  ~StopSignalsForwarded();

  // From now on the signals go to `child` too, one received already included.
  void ForwardTo(pid_t child) noexcept;
  // No signal goes to the child any more: it has ended, or is about to be
  // reaped or killed, after which its number may be another process's.
  void StopForwarding() noexcept;

 private:
  ScopedSignalAction terminate_;
  ScopedSignalAction hangup_;
  BrokenPipeDeferred broken_pipe_;
  Held child_;
};

// The first SIGTERM or SIGHUP that a run held back, or 0 when none came.
int ReceivedStopSignal();

}  // namespace platform
