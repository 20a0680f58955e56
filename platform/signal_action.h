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

// Actions replaced for any number of signals, each put back as it was when
// the scope ends.
class ScopedSignalActions {
 public:
  ScopedSignalActions() = default;
  ScopedSignalActions(const ScopedSignalActions&) = delete;
  ScopedSignalActions& operator=(const ScopedSignalActions&) = delete;
  ~ScopedSignalActions();

  void Replace(int signal_number, const struct sigaction& action) noexcept;

 private:
  struct sigaction previous_[NSIG] {};
  bool replaced_[NSIG]{};
};

// Blocks, on the calling thread and for the lifetime of a scope, every signal
// that can be blocked, and puts the earlier mask back after: what comes
// meanwhile is delivered then. (A fault of the thread's own, SIGSEGV say,
// still ends the process at once.)
class SignalsHeldBack {
 public:
  SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
  ~SignalsHeldBack();

 private:
  sigset_t previous_{};
  bool valid_;
};

// The action that ignores a signal, and the default action.
struct sigaction Ignoring();
struct sigaction Defaulting();

// Whether the process ignores `signal_number`.
bool IsIgnored(int signal_number) noexcept;

// Whether the calling thread blocks `signal_number` (or cannot tell). A signal
// blocked here is blocked on the threads this one starts too.
bool IsBlockedHere(int signal_number) noexcept;

// The action that runs `handler`, with the signals of `held_off` blocked while
// it runs, unless the process ignores `signal_number`: an ignored signal
// (nohup's SIGHUP, say) was not meant for it, and stays ignored.
struct sigaction HandlingUnlessIgnored(int signal_number, void (*handler)(int),
                                       const sigset_t& held_off, int flags = 0);
// The same for a handler that is told who sent the signal, and why.
struct sigaction HandlingUnlessIgnored(int signal_number, void (*handler)(int, siginfo_t*, void*),
                                       const sigset_t& held_off, int flags = 0);

// Whether another process sent the signal that `info` describes (kill,
// sigqueue), rather than the kernel or this process itself.
bool SentByAnotherProcess(const siginfo_t& info) noexcept;

}  // namespace platform
