#pragma once

#include <csignal>

namespace platform {

// For the lifetime of a scope (one at a time), a SIGCHLD is noted, so that a
// caller that must learn when its child ends or stops asks the kernel only
// after one came, rather than on every turn of a loop. Where no SIGCHLD can
// be counted on, Reliable says so and the caller asks every time: where the
// process blocks it, and where it has a handler of its own, which is left in
// place. One that the process ignores is taken over for the scope, so that
// the child stays the caller's to reap (and to signal) until it does.
class ChildEventsNoted {
 public:
  ChildEventsNoted();
  ChildEventsNoted(const ChildEventsNoted&) = delete;
  ChildEventsNoted& operator=(const ChildEventsNoted&) = delete;
  ~ChildEventsNoted();

  [[nodiscard]] bool Reliable() const { return reliable_; }
  // Whether a SIGCHLD came since the last call, or since the scope began.
  [[nodiscard]] bool TakeNoted() noexcept;
  // Takes up again what TakeNoted took, for a question that could not be
  // answered: it is asked again at the next turn.
  void NoteAgain() noexcept;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
  bool reliable_ = false;
};

}  // namespace platform
