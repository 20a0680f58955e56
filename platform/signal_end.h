#pragma once

#include "platform/signal_action.h"

namespace platform {

// Ends the process by `signal_number`'s default action, whatever its
// disposition and the signal mask were, so that whoever waits for it sees it
// end by that signal. Nothing is left behind: a run's child is killed and
// reaped first, and the terminal's input mode put back.
[[noreturn]] void EndBySignal(int signal_number);

// For the lifetime of a scope, the signals that would end the process at
// their defaults (SIGTERM, SIGHUP, SIGINT, SIGQUIT, and a broken pipe) end it
// through EndBySignal instead, so that it leaves nothing behind; an ignored
// signal stays ignored, and a run inside the scope may answer them otherwise
// for its own length.
class SignalsEndCleanly {
 public:
  SignalsEndCleanly();

 private:
  BrokenPipeDeferred broken_pipe_;
  ScopedSignalAction terminate_;
  ScopedSignalAction hang_up_;
  ScopedSignalAction interrupt_;
  ScopedSignalAction quit_;
};

}  // namespace platform
