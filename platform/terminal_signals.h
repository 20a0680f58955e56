#pragma once

#include "platform/signal_action.h"

namespace platform {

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

}  // namespace platform
