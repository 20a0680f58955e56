#pragma once

#include <csignal>

namespace platform {

// A signal's action replaced for the lifetime of a scope, and the earlier one
// put back when it ends.
class ScopedSignalAction {
 public:
  ScopedSignalAction(int signal_number, const struct sigaction& action);
  ScopedSignalAction(const ScopedSignalAction&) = delete;
  ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;
  ~ScopedSignalAction();

 private:
  int signal_number_;
  struct sigaction previous_ {};
  bool valid_;
};

// The action that ignores a signal.
struct sigaction Ignoring();

// The action that runs `handler`, with the signals of `held_off` blocked while
// it runs, unless the process ignores `signal_number`: an ignored signal
// (nohup's SIGHUP, say) was not meant for it, and stays ignored.
struct sigaction HandlingUnlessIgnored(int signal_number, void (*handler)(int),
                                       const sigset_t& held_off, int flags = 0);

// For the lifetime of a scope, a write to a pipe that has no reader fails with
// EPIPE instead of ending the process on the spot, so that WriteAll can leave
// nothing behind before it ends the process by SIGPIPE after all
// (DieOfBrokenPipe). Children start with SIGPIPE at its default all the same.
class BrokenPipeDeferred {
 public:
  BrokenPipeDeferred() : ignored_(SIGPIPE, Ignoring()) {}

 private:
  ScopedSignalAction ignored_;
};

}  // namespace platform
