#pragma once

#include <csignal>

namespace platform {

// Ignores SIGINT and SIGQUIT for the lifetime of a scope, and puts their
// earlier actions back after, as system(3) does while its command runs: the
// terminal's Ctrl-C or Ctrl-\ reaches the whole foreground process group, and
// is the child's to answer, not this process's.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored();
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;
  ~TerminalSignalsIgnored();

 private:
  struct Saved {
    struct sigaction action;
    bool valid;
  };
  Saved interrupt_;
  Saved quit_;
};

}  // namespace platform
